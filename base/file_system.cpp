/*
 * Hands each call to the system once, with no retry after an interruption or a short count, so
 * callers deal with those themselves. Switching publishes a plain pointer that the forwarding
 * members load without a lock, while a list of owners keeps every earlier target valid.
 */
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarvo {

FileSystem& FileSystem::kernel() {
  // Being leaked, it can still close descriptors held by objects destroyed during exit.
  static auto* files = new FileSystem;  // Never destroyed: used until exit.
  return *files;
}

// The leading `::` matters: without it, `open` here would call itself.
int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t FileSystem::write(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
ssize_t FileSystem::send(int fd, const void* bytes, std::size_t size, int flags) {
  return ::send(fd, bytes, size, flags);
}
int FileSystem::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int FileSystem::stat(const char* path, struct stat* status) { return ::stat(path, status); }
int FileSystem::fstatfs(int fd, struct statfs* status) { return ::fstatfs(fd, status); }
int FileSystem::access(const char* path, int mode) { return ::access(path, mode); }
int FileSystem::faccessat(int directory, const char* path, int mode, int flags) {
  return ::faccessat(directory, path, mode, flags);
}
int FileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int FileSystem::poll(pollfd* descriptors, nfds_t count, int timeout) { return ::poll(descriptors, count, timeout); }
int FileSystem::fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
off_t FileSystem::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSystem::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }

ssize_t FileSystem::copyFileRange(int in, int out, std::size_t size) {
  return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

// One of the two descriptors must be a pipe, or the call fails with EINVAL.
ssize_t FileSystem::splice(int in, int out, std::size_t size) {
  return ::splice(in, nullptr, out, nullptr, size, SPLICE_F_MOVE);
}

void SwitchableFileSystem::switchTo(std::shared_ptr<FileSystem> target) {
  std::lock_guard lock(mutex_);
  // Taken before the move below, which leaves `target` null.
  FileSystem* next = target.get();
  // Owned before it is published: if `push_back` throws, calls still go to the previous target.
  // The lock spans both steps, so the last entry is the one in force.
  kept_.push_back(std::move(target));
  target_.store(next, std::memory_order_release);
}

}  // namespace zarvo
