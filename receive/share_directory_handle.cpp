#include "receive/share_directory_handle.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "handoff/share_files.h"
#include "platform/displayed.h"

namespace zarvo {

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
  std::optional<std::filesystem::path> place = shareDirectoryPath();
  if (!place) {
    return std::unexpected((
        Error("the share directory", "has no place: neither XDG_DATA_HOME nor HOME is an absolute path")));
  }
  const std::string shown = "the share directory " + displayed(place->native());
  std::expected<std::string, int> resolved = resolvedPath(place->native());
  if (!resolved) {
    Error error = Error::fromErrno(shown, resolved.error());
    if (resolved.error() == ENOENT || resolved.error() == ENOTDIR) return std::unexpected(error.asRefusal());
    return std::unexpected((error));
  }
  // Resolved, its last component is no symbolic link; one swapped in since is refused.
  FileDescriptor fd(::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return std::unexpected((Error::fromErrno(shown, errno)));
  }
  return ShareDirectoryHandle(std::move(fd), std::move(*resolved), status.st_dev, status.st_ino);
}

std::string ShareDirectoryHandle::pathOf(std::string_view name) const {
  return path_ == "/" ? "/" + std::string(name) : path_ + "/" + std::string(name);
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

}  // namespace zarvo
