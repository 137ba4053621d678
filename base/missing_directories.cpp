#include "base/missing_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/displayed.h"
#include "base/own_directory.h"
#include "base/system.h"

namespace zarvo {
namespace {

constexpr mode_t kDirectoryMode = 0700;

}  // namespace

std::string directoryNamed(const std::filesystem::path& directory) {
  return "the directory " + displayed(directory.native());
}

std::expected<bool, Error> directoryIsThere(FileSystem& files, const std::filesystem::path& partial,
                                            const DirectoryNaming& named) {
  std::expected<struct stat, Error> status = system::stat(files, partial.c_str(), named(partial));
  if (status) {
    if (!S_ISDIR(status->st_mode)) return std::unexpected(Error(named(partial), "is not a directory", ENOTDIR));
    return true;
  }
  if (status.error().errorNumber() != ENOENT) return std::unexpected(status.error());
  return false;
}

std::expected<void, Error> makeMissingDirectories(FileSystem& files, const std::filesystem::path& path,
                                                  std::vector<std::filesystem::path>& made,
                                                  const DirectoryNaming& named) {
  auto isDirectory = [&files](const std::filesystem::path& partial) {
    std::expected<struct stat, Error> status = system::stat(files, partial.c_str(), "");
    return status && S_ISDIR(status->st_mode);
  };
  std::filesystem::path partial;
  std::filesystem::path parent;
  for (const std::filesystem::path& component : path) {
    parent = partial;
    partial /= component;
    if (component == "/" || component.empty()) continue;
    std::expected<bool, Error> there = directoryIsThere(files, partial, named);
    if (!there) return std::unexpected(there.error());
    if (*there) continue;
    if (!parent.empty()) {
      if (std::expected<void, Error> may = checkMayMakeDirectoryIn(parent, directoryNamed(parent)); !may) return may;
    }
    if (std::expected<void, Error> madeOne = system::mkdir(files, partial.c_str(), kDirectoryMode, named(partial));
        !madeOne) {
      // Another process may have made this very component meanwhile; that one is left
      // as it was made.
      if (isDirectory(partial)) continue;
      return madeOne;
    }
    made.push_back(partial);
    // Made here, so exactly 0700 whatever the umask took away (a umask of 0277 would
    // leave the owner unable to make the next component in it). By its path: under a
    // umask of 0777 the owner may not open what was made, and the parent, checked
    // above, is where nobody else can put another file in its place.
    if (std::expected<void, Error> changed = system::chmod(files, partial.c_str(), kDirectoryMode, named(partial));
        !changed) {
      return changed;
    }
  }
  return {};
}

}  // namespace zarvo
