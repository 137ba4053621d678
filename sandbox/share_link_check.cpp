#include "sandbox/share_link_check.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "base/displayed.h"

namespace zarvo {

std::expected<void, Error> checkShareLink(std::string_view link, const std::filesystem::path& resolvedShareDirectory) {
  std::expected<std::string, Error> path = manifestPathOfHandOffLink(link);
  if (!path) return std::unexpected(path.error().asRefusal());
  const std::filesystem::path manifest(*path);
  const std::string shown = "the manifest " + displayedAtMost(*path, 512);
  auto refused = [&shown](std::string why) { return std::unexpected(Error::refusal(shown, std::move(why))); };
  if (!isManifestFileName(manifest.filename().string())) return refused("is not named as a manifest is");
  std::unique_ptr<char, decltype(&::free)> directory(::realpath(manifest.parent_path().c_str(), nullptr), &::free);
  if (!directory) return refused("lies in a directory that cannot be resolved: " + Error::fromErrno("", errno).why());
  if (std::filesystem::path(directory.get()) != resolvedShareDirectory) {
    return refused("does not lie in the share directory " + displayed(resolvedShareDirectory.string()));
  }
  struct stat status {};
  if (::lstat(manifest.c_str(), &status) != 0) return refused(Error::fromErrno("", errno).why());
  if (S_ISLNK(status.st_mode)) return refused("is a symbolic link");
  if (!S_ISREG(status.st_mode)) return refused("is not a regular file");
  if (status.st_uid != ::geteuid()) {
    return refused("belongs to user " + std::to_string(status.st_uid) + ", not to this user (user " +
                   std::to_string(::geteuid()) + ")");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused("can be written by group or others");
  return {};
}

}  // namespace zarvo
