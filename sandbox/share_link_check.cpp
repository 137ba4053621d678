/*
 * Takes the manifest path out of the link, then tests its name, its directory and last the file's
 * type, owner and mode. The first test that fails returns a refusal; passing them all returns an
 * empty success. The manifest's content is not read here.
 */
#include "sandbox/share_link_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/displayed.h"
#include "base/system.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"

namespace zarvo {

std::expected<void, Error> checkShareLink(std::string_view link, const std::filesystem::path& resolvedShareDirectory) {
  std::expected<std::string, Error> path = manifestPathOfHandOffLink(link);
  if (!path) return std::unexpected(path.error().asRefusal());
  const std::filesystem::path manifest(*path);
  const std::string shown = "the manifest " + displayedAtMost(*path, 512);
  auto refused = [&shown](std::string why) { return std::unexpected(Error::refusal(shown, std::move(why))); };
  if (!isManifestFileName(manifest.filename().string())) return refused("is not named as a manifest is");
  // Only the parent is resolved: resolving the whole path would follow a symbolic link in its last
  // component and hide it from the lstat below.
  std::expected<std::string, Error> directory = system::realpath(manifest.parent_path().c_str(), "");
  if (!directory) return refused("lies in a directory that cannot be resolved: " + directory.error().why());
  // Equality, not a prefix test, so a manifest in a subdirectory is refused too.
  if (std::filesystem::path(*directory) != resolvedShareDirectory) {
    return refused("does not lie in the share directory " + displayed(resolvedShareDirectory.string()));
  }
  std::expected<struct stat, Error> looked = system::lstat(manifest.c_str(), "");
  if (!looked) return refused(looked.error().why());
  const struct stat& status = *looked;
  if (S_ISLNK(status.st_mode)) return refused("is a symbolic link");
  if (!S_ISREG(status.st_mode)) return refused("is not a regular file");
  if (status.st_uid != ::geteuid()) {
    return refused("belongs to user " + std::to_string(status.st_uid) + ", not to this user (user " +
                   std::to_string(::geteuid()) + ")");
  }
  // Mode 0664 leaves 0020 under this mask and is refused; 0644 leaves 0 and passes.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused("can be written by group or others");
  return {};
}

}  // namespace zarvo
