// Lines through a FIFO for tests that wait on a program: see fifo_line.h.
#include "testing/fifo_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zarvo::testing {

bool makeFifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0 && ::chmod(path.c_str(), 0666) == 0;
}

std::optional<std::string> readLineFromFifo(const std::filesystem::path& path, std::chrono::milliseconds guard) {
  // Opened without waiting for a writer; until one has come, Linux reports no hang-up,
  // so poll waits for the line itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // The writer closed before a whole line.
    if (c == '\n') {
      ::close(fd);
      return line;
    }
    line += c;
  }
  ::close(fd);
  return std::nullopt;
}

FifoRelease::FifoRelease(const std::filesystem::path& path, int count)
    : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
  for (int i = 0; fd_ >= 0 && i < count; ++i) {
    while (::write(fd_, "\n", 1) < 0 && errno == EINTR) {
    }
  }
}

FifoRelease::~FifoRelease() {
  if (fd_ < 0) return;
  // Readable by the other user too, as the FIFO was.
  std::filesystem::path released = path_;
  released += ".released";
  int file = ::open(released.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file >= 0) {
    while (::write(file, "\n", 1) < 0 && errno == EINTR) {
    }
    ::close(file);
    std::error_code error;
    std::filesystem::rename(released, path_, error);
  }
  ::close(fd_);
}

}  // namespace zarvo::testing
