/*
 * Records directories and files by path, device and inode, so that a later object under the same
 * name is not taken for the recorded one. Directories are also held open and kept sorted by depth,
 * which lets removal work from the back, children before parents. Files are only recorded and
 * matched here, not removed.
 */
#include "sandbox/made_for_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/displayed.h"
#include "base/system.h"

namespace zarvo {
namespace {

bool isThe(const struct stat& status, dev_t device, ino_t inode) {
  return status.st_dev == device && status.st_ino == inode;
}

// Counts path components, the root included: /a/b gives 3.
std::size_t depthOf(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace

void MadeForShare::noteDirectories(const std::vector<std::filesystem::path>& directories) {
  for (const std::filesystem::path& path : directories) {
    // While this descriptor is open the inode number cannot be reused, so a later match on device
    // and inode means the same directory. O_PATH needs no read permission on it.
    FileDescriptor held(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // A path that cannot be opened is skipped, and any earlier record of it stays.
    if (!held.valid() || ::fstat(held.get(), &status) != 0) continue;
    HeldDirectory directory{{path, status.st_dev, status.st_ino}, std::move(held)};
    auto noted = std::ranges::find(directories_, path, [](const HeldDirectory& noted) { return noted.made.path; });
    if (noted != directories_.end()) {
      *noted = std::move(directory);
    } else {
      directories_.push_back(std::move(directory));
    }
  }
  // A parent made again after its child was first made comes before it all the same.
  std::ranges::stable_sort(directories_, {}, [](const HeldDirectory& noted) { return depthOf(noted.made.path); });
}

void MadeForShare::noteFile(std::string_view name, const struct stat& status) {
  files_.push_back({std::filesystem::path(name), status.st_dev, status.st_ino});
}

// Name and identity must both match: a recorded file under another name fails, as does a new file
// under a recorded name.
bool MadeForShare::isMadeFile(std::string_view name, const struct stat& status) const {
  return std::ranges::any_of(
      files_, [&](const Made& made) { return made.path == name && isThe(status, made.device, made.inode); });
}

// The descriptors are borrowed: the records still own them.
std::vector<int> MadeForShare::heldDescriptors() const {
  std::vector<int> held;
  for (const HeldDirectory& directory : directories_) held.push_back(directory.held.get());
  return held;
}

std::expected<std::size_t, Error> MadeForShare::removeDirectoriesIfEmpty() {
  std::size_t removed = 0;
  while (!directories_.empty()) {
    const Made& made = directories_.back().made;
    const std::string shown = displayed(made.path.string());
    std::expected<struct stat, Error> status = system::lstat(made.path.c_str(), shown);
    if (!status) {
      // One already gone is dropped from the list without being counted.
      if (status.error().errorNumber() != ENOENT) return std::unexpected(status.error());
    } else if (!isThe(*status, made.device, made.inode)) {
      return std::unexpected(Error(shown, "is no longer the directory made for the share", EEXIST));
    } else if (std::expected<void, Error> gone = system::rmdir(made.path.c_str(), shown);
               !gone && gone.error().errorNumber() != ENOENT) {
      // On an error, such as a directory that is not empty, this entry and those before it stay
      // listed, so a later call resumes here.
      return std::unexpected(gone.error());
    } else {
      ++removed;
    }
    directories_.pop_back();
  }
  return removed;
}

}  // namespace zarvo
