#include "sandbox/brokered_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace zarvo {
namespace {

// `path` lexically normal, without the empty last component a trailing slash leaves.
std::filesystem::path normal(const std::filesystem::path& path) {
  std::filesystem::path normalised = path.lexically_normal();
  if (!normalised.has_filename() && normalised.has_relative_path()) normalised = normalised.parent_path();
  return normalised;
}

// The descriptor the broker opened, given to the caller, or -1 with errno set: the
// broker's errno, else `refused`'s (a refusal has none).
int handedOver(std::expected<FileDescriptor, Error> opened, int refused) {
  if (opened) return opened->release();
  errno = opened.error().errorNumber() != 0 ? opened.error().errorNumber() : refused;
  return -1;
}

}  // namespace

BrokeredFileSystem::BrokeredFileSystem(std::shared_ptr<Broker> broker, const std::filesystem::path& shareDirectory)
    : broker_(std::move(broker)), shareDirectory_(normal(shareDirectory)) {}

int BrokeredFileSystem::open(const char* path, int flags, mode_t mode) {
  int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0 || errno != EACCES) return fd;
  const std::filesystem::path asked = normal(path);
  const int access = flags & O_ACCMODE;
  if (asked == shareDirectory_ && access == O_RDONLY && (flags & O_DIRECTORY) != 0) {
    return handedOver(broker_->openShareDirectory(), EACCES);
  }
  if (asked.parent_path() == shareDirectory_ && (flags & O_DIRECTORY) == 0) {
    const std::string name = asked.filename().native();
    if ((flags & O_CREAT) != 0 && access == O_WRONLY) return handedOver(broker_->createShareFile(name), EACCES);
    if ((flags & O_CREAT) == 0 && access == O_RDONLY) return handedOver(broker_->openShareFile(name), EACCES);
  }
  errno = EACCES;
  return -1;
}

int BrokeredFileSystem::mkdir(const char* path, mode_t mode) {
  if (FileSystem::mkdir(path, mode) == 0) return 0;
  if (errno != EACCES) return -1;
  const std::filesystem::path asked = normal(path);
  // The share directory, or a directory above it.
  bool onTheWay = std::ranges::mismatch(asked, shareDirectory_).in1 == asked.end();
  if (!onTheWay) {
    errno = EACCES;
    return -1;
  }
  std::expected<FileDescriptor, Error> made = broker_->openShareDirectory();
  if (!made) return handedOver(std::move(made), EACCES);
  errno = EEXIST;
  return -1;
}

}  // namespace zarvo
