#include "receiver/share_directory_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "handoff_format/share_files.h"
#include "base/displayed.h"
#include "base/own_directory.h"
#include "base/user_data_directory.h"

namespace zarvo {
namespace {

// What `resolveOwnDirectory` said of a directory the environment names, as this side
// answers it: a directory that is not there, not this user's own, not a directory or
// not to be reached is input to turn away; anything else failed.
Error asInput(const Error& error) {
  switch (error.errorNumber()) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EPERM:
    case EACCES:
    case ENAMETOOLONG:
      return error.asRefusal();
    default:
      return error;
  }
}

struct DirectoryStreamCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

std::expected<std::string, int> resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

PathParts splitPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::expected<ShareDirectoryHandle, Error> ShareDirectoryHandle::open() {
  std::optional<std::filesystem::path> dataDirectory = userDataDirectory();
  if (!dataDirectory) {
    return std::unexpected((
        Error("the share directory", "has no place: neither XDG_DATA_HOME nor HOME is an absolute path")));
  }
  const std::filesystem::path place = *dataDirectory / kShareDirectoryName;
  const std::string shown = "the share directory " + displayed(place.native());
  std::expected<std::string, Error> dataHome =
      resolveOwnDirectory(*dataDirectory, "the data directory " + displayed(dataDirectory->native()));
  if (!dataHome && dataHome.error().errorNumber() == ENOENT) {
    return std::unexpected(Error::fromErrno(shown, ENOENT).asRefusal());
  }
  if (!dataHome) return std::unexpected(asInput(dataHome.error()));
  std::expected<std::string, Error> resolved = resolveOwnDirectory(place, shown);
  if (!resolved) return std::unexpected(asInput(resolved.error()));

  // Resolved, its last component is no symbolic link; one swapped in since is refused,
  // and so is a directory swapped in that is not this user's own.
  FileDescriptor fd(::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return std::unexpected(asInput(Error::fromErrno(shown, errno)));
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(Error::refusal(shown, "was replaced while it was opened"));
  }
  return ShareDirectoryHandle(std::move(fd), std::move(*resolved), status.st_dev, status.st_ino);
}

std::string ShareDirectoryHandle::pathOf(std::string_view name) const {
  return path_ == "/" ? "/" + std::string(name) : path_ + "/" + std::string(name);
}

std::expected<std::vector<std::string>, Error> ShareDirectoryHandle::entryNames() const {
  // A directory stream of its own, on a descriptor of its own: reading it moves the
  // descriptor's offset.
  int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, DirectoryStreamCloser> stream(fd >= 0 ? ::fdopendir(fd) : nullptr);
  if (!stream) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(Error::fromErrno("the share directory " + displayed(path_), error));
  }
  std::vector<std::string> names;
  for (errno = 0; dirent* entry = ::readdir(stream.get()); errno = 0) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(Error::fromErrno("the share directory " + displayed(path_), errno));
  return names;
}

bool ShareDirectoryHandle::isThisDirectory(const std::string& directory) {
  auto [entry, added] = resolvedDirectories_.try_emplace(directory, false);
  if (added) {
    std::expected<std::string, int> resolved = resolvedPath(directory);
    entry->second = resolved && *resolved == path_;
  }
  return entry->second;
}

std::optional<struct stat> ShareDirectoryHandle::regularFileOfThisUser(const std::string& name) const {
  struct stat status {};
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  return status;
}

std::expected<bool, int> ShareDirectoryHandle::removeCopyUnlessInUse(const std::string& name) const {
  FileDescriptor copy(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A copy this user may no longer read may still be held by a share that opened it
  // before: without its lock, it stays.
  if (!copy.valid() && errno == EACCES) return false;
  if (!copy.valid()) return std::unexpected(errno);
  if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(errno);
  }
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return true;
}

}  // namespace zarvo
