// `FileDescriptor`: sole owner of one open file descriptor, closed when it goes,
// through the `FileSystem` that opened it (the kernel's unless another is given), which
// must outlive it.
#pragma once

#include <cerrno>
#include <utility>

#include "base/file_system.h"

namespace zarvo {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(int fd, FileSystem& files) : fd_(fd), files_(&files) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), files_(std::exchange(other.files_, nullptr)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      files_ = std::exchange(other.files_, nullptr);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up to the caller, who closes it; this one holds none.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor now and reports what close(2) said: 0, or the errno. A write
  // that the kernel deferred can fail only here (on NFS, say), so writers ask.
  int close() {
    if (fd_ < 0) return 0;
    int fd = std::exchange(fd_, -1);
    return closer().close(fd) == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (fd_ >= 0) closer().close(std::exchange(fd_, -1));
  }
  FileSystem& closer() const { return files_ != nullptr ? *files_ : FileSystem::kernel(); }

  int fd_ = -1;
  FileSystem* files_ = nullptr;  // None: the kernel's.
};

}  // namespace zarvo
