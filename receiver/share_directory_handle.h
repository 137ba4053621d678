// The share directory, opened once and then used by descriptor: every file of a share
// is looked at, read and removed relative to it (fstatat, openat, unlinkat), so that
// no name is followed through a symbolic link and no directory can be swapped in
// between a check and the use.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/stored_copy_holds.h"

namespace zarvo {

// An absolute path split at its last "/": the directory ("/" for a file in the root)
// and the name.
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts splitPath(std::string_view path);

// What a file is, whatever path leads to it: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// How long a consume or a sweep waits for another one deciding in the same directory
// (which takes milliseconds) before it gives up, removing nothing.
inline constexpr std::chrono::seconds kLongestWaitToDecide{5};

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
  // The identity of the regular file on the directory's device that `path` leads to
  // (every symbolic link followed), when it may be one of its stored copies: its name is
  // a copy's, or it is a symbolic link (each directory's links are read once, from its
  // entries); none otherwise. A file of another name that is no link (a second hard link
  // to a copy) is the user's own, whose bytes stay whatever goes.
  std::optional<FileIdentity> identityOfAPossibleCopy(const std::string& path);

  // The name of the stored copy (a regular file of this user named <UUID>.<extension>
  // directly in the directory) that `path` leads to, whatever the way (its own name, a
  // symbolic link to it, a link to the directory), with its identity; none when it leads
  // to none. The directory's copies are listed once, when a path first needs them.
  std::optional<std::pair<std::string, FileIdentity>> storedCopyAt(const std::string& path);

  // The directory's lock file of stored copies (base/stored_copy_holds.h),
  // with the decision taken exclusively, waiting for another consume or sweep at most
  // `kLongestWaitToDecide`: while it lives, nobody else decides which copies go.
  std::expected<StoredCopyHolds, Error> decideAlone() const;

  // Removes the stored copy `name`, still the file `identity`, unless a share being made
  // holds it in `holds` (whose decision the caller has). Whether it was removed; a
  // failure names it `shownAs` (errno ENOENT: gone already).
  std::expected<bool, Error> removeCopyUnlessHeld(const std::string& name, const FileIdentity& identity,
                                                  const StoredCopyHolds& holds, const std::string& shownAs) const;

 private:
  ShareDirectoryHandle(FileDescriptor fd, std::string path, std::uint64_t device, std::uint64_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

  FileDescriptor fd_;
  std::string path_;
  std::uint64_t device_;
  std::uint64_t inode_;
  std::map<std::string, bool> resolvedDirectories_;
  std::optional<std::map<FileIdentity, std::string>> copiesByIdentity_;
  // The names of the symbolic links (and of entries of no known kind) in each directory
  // a path named, none where it could not be read.
  std::map<std::string, std::optional<std::set<std::string>>> linksIn_;
};

}  // namespace zarvo
