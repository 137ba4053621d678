// `FileSystem`: every call the Linux layer makes of the file system, behind one
// interface that a test can replace, the way leveldb puts its file operations behind
// `Env`.
//
// The base class is the kernel's file system: each member makes the system call of its
// name and returns what it returns, with errno set on failure. A test derives from it
// and overrides only the calls it wants to fail (a disk that is full, a short write, an
// interrupted call, no descriptors left, a directory that cannot be made), installs it
// with `setShared` as a host installs its workspace, and puts the previous one back
// afterwards. Every member is safe from any thread.
//
//   class FullDisk : public FileSystem {
//     ssize_t write(int, const void*, std::size_t) override { errno = ENOSPC; return -1; }
//   };
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace zarvo {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's file system: the kernel's, unless another was installed.
  static std::shared_ptr<FileSystem> shared();
  // Installs `fileSystem` (none: the kernel's again) and returns the one it replaces.
  static std::shared_ptr<FileSystem> setShared(std::shared_ptr<FileSystem> fileSystem);

  virtual int open(const char* path, int flags, mode_t mode = 0);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  virtual int fstat(int fd, struct stat* status);
  virtual int stat(const char* path, struct stat* status);
  virtual int access(const char* path, int mode);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int fchmod(int fd, mode_t mode);
  virtual int chmod(const char* path, mode_t mode);
  // copy_file_range(2) and splice(2) from and to the descriptors' own offsets.
  virtual ssize_t copyFileRange(int in, int out, std::size_t size);
  virtual ssize_t splice(int in, int out, std::size_t size);
};

// Installs a file system for the length of a scope and puts the previous one back: for
// tests.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(std::shared_ptr<FileSystem> fileSystem)
      : previous_(FileSystem::setShared(std::move(fileSystem))) {}
  ~ScopedFileSystem() { FileSystem::setShared(std::move(previous_)); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  std::shared_ptr<FileSystem> previous_;
};

}  // namespace zarvo
