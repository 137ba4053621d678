// `FileSystem`: every call of the file system that a fault test needs to fail, behind
// one interface, the way leveldb puts its file operations behind `Env`, and passed to
// whatever goes through it (`FileDataSource::open`, io/file_io.h, base/system.h's
// wrappers that take one), as leveldb passes its `Env` in `Options`.
//
// The base class is the kernel's file system: each member makes the system call of its
// name and returns what it returns, with errno set on failure. A test derives from it
// and overrides only the calls it wants to fail (a disk that is full, a short write, an
// interrupted call, no descriptors left, a directory that cannot be made), and gives it
// to what it tests. Every member is safe from any thread.
//
//   class FullDisk : public FileSystem {
//     ssize_t write(int, const void*, std::size_t) override { errno = ENOSPC; return -1; }
//   };
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zarvo {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The kernel's, for whatever is given no other; never destroyed.
  static FileSystem& kernel();

  virtual int open(const char* path, int flags, mode_t mode = 0);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  // send(2) of a socket's bytes.
  virtual ssize_t send(int fd, const void* bytes, std::size_t size, int flags);
  virtual int fstat(int fd, struct stat* status);
  virtual int stat(const char* path, struct stat* status);
  virtual int fstatfs(int fd, struct statfs* status);
  virtual int access(const char* path, int mode);
  virtual int faccessat(int directory, const char* path, int mode, int flags);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int fchmod(int fd, mode_t mode);
  virtual int chmod(const char* path, mode_t mode);
  virtual int poll(pollfd* descriptors, nfds_t count, int timeout);
  // fcntl(2) with an integer argument (F_GETFL, F_SETFL, F_SETPIPE_SZ ...).
  virtual int fcntl(int fd, int command, int argument = 0);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int ftruncate(int fd, off_t size);
  // copy_file_range(2) and splice(2) from and to the descriptors' own offsets.
  virtual ssize_t copyFileRange(int in, int out, std::size_t size);
  virtual ssize_t splice(int in, int out, std::size_t size);
};

// A file system that forwards every call to another, which can be switched while calls
// are made: the share command's, the kernel's until the sandbox confines the share and
// the brokered one (sandbox/brokered_file_system.h) from then on, so that what was
// opened before the sandbox reads and writes through the one in force when it does.
// Each file system switched to lives as long as this one. Safe from any thread.
class SwitchableFileSystem final : public FileSystem {
 public:
  SwitchableFileSystem() = default;
  SwitchableFileSystem(const SwitchableFileSystem&) = delete;
  SwitchableFileSystem& operator=(const SwitchableFileSystem&) = delete;

  // Calls made from now on go to `target`.
  void switchTo(std::shared_ptr<FileSystem> target);

  int open(const char* path, int flags, mode_t mode = 0) override { return to().open(path, flags, mode); }
  int close(int fd) override { return to().close(fd); }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return to().read(fd, buffer, size); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return to().write(fd, bytes, size); }
  ssize_t send(int fd, const void* bytes, std::size_t size, int flags) override {
    return to().send(fd, bytes, size, flags);
  }
  int fstat(int fd, struct stat* status) override { return to().fstat(fd, status); }
  int stat(const char* path, struct stat* status) override { return to().stat(path, status); }
  int fstatfs(int fd, struct statfs* status) override { return to().fstatfs(fd, status); }
  int access(const char* path, int mode) override { return to().access(path, mode); }
  int faccessat(int directory, const char* path, int mode, int flags) override {
    return to().faccessat(directory, path, mode, flags);
  }
  int mkdir(const char* path, mode_t mode) override { return to().mkdir(path, mode); }
  int fchmod(int fd, mode_t mode) override { return to().fchmod(fd, mode); }
  int chmod(const char* path, mode_t mode) override { return to().chmod(path, mode); }
  int poll(pollfd* descriptors, nfds_t count, int timeout) override { return to().poll(descriptors, count, timeout); }
  int fcntl(int fd, int command, int argument = 0) override { return to().fcntl(fd, command, argument); }
  off_t lseek(int fd, off_t offset, int whence) override { return to().lseek(fd, offset, whence); }
  int ftruncate(int fd, off_t size) override { return to().ftruncate(fd, size); }
  ssize_t copyFileRange(int in, int out, std::size_t size) override { return to().copyFileRange(in, out, size); }
  ssize_t splice(int in, int out, std::size_t size) override { return to().splice(in, out, size); }

 private:
  FileSystem& to() const { return *target_.load(std::memory_order_acquire); }

  std::atomic<FileSystem*> target_{&FileSystem::kernel()};
  std::mutex mutex_;                               // Guards `kept_`.
  std::vector<std::shared_ptr<FileSystem>> kept_;  // Every target, kept for calls under way.
};

}  // namespace zarvo
