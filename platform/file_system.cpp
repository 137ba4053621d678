#include "platform/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace zarvo {
namespace {

// A plain lock rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 lock bit
// ThreadSanitizer cannot see.
struct SharedFileSystem {
  std::mutex mutex;
  std::shared_ptr<FileSystem> fileSystem = std::make_shared<FileSystem>();
};

SharedFileSystem& installed() {
  static auto* shared = new SharedFileSystem;  // Never destroyed: used until exit.
  return *shared;
}

}  // namespace

std::shared_ptr<FileSystem> FileSystem::shared() {
  SharedFileSystem& state = installed();
  std::lock_guard lock(state.mutex);
  return state.fileSystem;
}

std::shared_ptr<FileSystem> FileSystem::setShared(std::shared_ptr<FileSystem> fileSystem) {
  if (!fileSystem) fileSystem = std::make_shared<FileSystem>();
  SharedFileSystem& state = installed();
  std::lock_guard lock(state.mutex);
  state.fileSystem.swap(fileSystem);
  return fileSystem;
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

ssize_t FileSystem::copyFileRange(int in, int out, std::size_t size) {
  return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

ssize_t FileSystem::splice(int in, int out, std::size_t size) {
  return ::splice(in, nullptr, out, nullptr, size, SPLICE_F_MOVE);
}

}  // namespace zarvo
