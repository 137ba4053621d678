#include "base/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/shared_instance.h"

namespace zarvo {
namespace {

SharedInstance<FileSystem>& installed() {
  // Never destroyed: used until exit, by descriptors closed at exit too.
  static auto* fileSystem = new SharedInstance<FileSystem>(std::make_shared<FileSystem>());
  return *fileSystem;
}

}  // namespace

std::shared_ptr<FileSystem> FileSystem::shared() { return installed().get(); }

std::shared_ptr<FileSystem> FileSystem::setShared(std::shared_ptr<FileSystem> fileSystem) {
  return installed().set(fileSystem ? std::move(fileSystem) : std::make_shared<FileSystem>());
}

int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t FileSystem::write(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
int FileSystem::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int FileSystem::stat(const char* path, struct stat* status) { return ::stat(path, status); }
int FileSystem::access(const char* path, int mode) { return ::access(path, mode); }
int FileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

ssize_t FileSystem::copyFileRange(int in, int out, std::size_t size) {
  return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

ssize_t FileSystem::splice(int in, int out, std::size_t size) {
  return ::splice(in, nullptr, out, nullptr, size, SPLICE_F_MOVE);
}

}  // namespace zarvo
