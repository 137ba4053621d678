// The share directory, opened once and then used by descriptor: every file of a share
// is looked at, read and removed relative to it (fstatat, openat, unlinkat), so that
// no name is followed through a symbolic link and no directory can be swapped in
// between a check and the use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "base/error.h"

namespace zarvo {

// `path` with every symbolic link and "." and ".." segment resolved (realpath(3)), or
// the errno of the failure. Every component must exist.
std::expected<std::string, int> resolvedPath(const std::string& path);

// An absolute path split at its last "/": the directory ("/" for a file in the root)
// and the name.
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts splitPath(std::string_view path);

class ShareDirectoryHandle {
 public:
  // Opens this user's share directory, found as the extension finds it (without
  // creating it) and resolved. The data directory it lies in and the directory itself
  // must each be this user's own (base/own_directory.h): whoever else may write to
  // either could swap the files of a share, or the directory, for others. Refused, with
  // errno ENOENT, when there is none at that place (nothing can have been handed off
  // there); refused, naming the directory and what is wrong, when either is not this
  // user's own, is not a directory or cannot be resolved (a loop of symbolic links, a
  // directory that may not be searched); failed when its place cannot be known or it
  // cannot be opened.
  static std::expected<ShareDirectoryHandle, Error> open();

  int fd() const { return fd_.get(); }
  // The resolved path.
  const std::string& path() const { return path_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

  // path() + "/" + name.
  std::string pathOf(std::string_view name) const;

  // Whether `directory`, once resolved, is this share directory. Remembers each answer,
  // so a share of many files resolves each of their directories once.
  bool isThisDirectory(const std::string& directory);

  // The names of its entries but "." and "..", in the directory's order.
  std::expected<std::vector<std::string>, Error> entryNames() const;

  // Whether `name` is, right now, a regular file of this user directly in the directory
  // (not a symbolic link, however named), and if so its status.
  std::optional<struct stat> regularFileOfThisUser(const std::string& name) const;
  // Removes the stored copy `name` unless a share being made lists it: such a share
  // holds the copy with a shared lock from before it checks the copy is there until it
  // ends. Removed under an exclusive lock, so that a share locking it afterwards finds it
  // unlinked. Whether it was removed; the errno of a failure (ENOENT: gone already).
  std::expected<bool, int> removeCopyUnlessInUse(const std::string& name) const;

 private:
  ShareDirectoryHandle(FileDescriptor fd, std::string path, std::uint64_t device, std::uint64_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

  FileDescriptor fd_;
  std::string path_;
  std::uint64_t device_;
  std::uint64_t inode_;
  std::map<std::string, bool> resolvedDirectories_;
};

}  // namespace zarvo
