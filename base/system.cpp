#include "base/system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zarvo::system {

std::expected<std::size_t, Error> read(FileSystem& files, int fd, void* buffer, std::size_t size,
                                       const std::string& name) {
  for (;;) {
    ssize_t count = files.read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("read", name, errno));
  }
}

std::expected<std::size_t, Error> read(int fd, void* buffer, std::size_t size, const std::string& name) {
  return read(FileSystem::kernel(), fd, buffer, size, name);
}

std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes, const std::string& name) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    ssize_t written = files.write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::fromSystemCall("write", name, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, Error> writeAll(int fd, std::string_view bytes, const std::string& name) {
  return writeAll(FileSystem::kernel(), fd, bytes, name);
}

std::expected<std::size_t, Error> copyFileRange(FileSystem& files, int in, int out, std::size_t size,
                                                const std::string& name) {
  for (;;) {
    ssize_t count = files.copyFileRange(in, out, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("copy_file_range", name, errno));
  }
}

std::expected<std::size_t, Error> splice(FileSystem& files, int in, int out, std::size_t size, const std::string& name) {
  for (;;) {
    ssize_t count = files.splice(in, out, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("splice", name, errno));
  }
}

std::expected<int, Error> waitpid(pid_t child, const std::string& name) {
  int status = 0;
  for (;;) {
    pid_t waited = ::waitpid(child, &status, 0);
    if (waited == child) return status;
    if (waited >= 0 || errno != EINTR) return std::unexpected(Error::fromSystemCall("waitpid", name, errno));
  }
}

std::expected<siginfo_t, Error> waitid(pid_t child, int options, const std::string& name) {
  siginfo_t information{};
  while (::waitid(P_PID, static_cast<id_t>(child), &information, options) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("waitid", name, errno));
  }
  return information;
}

std::expected<void, Error> flock(int fd, int operation, const std::string& name) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("flock", name, errno));
  }
  return {};
}

std::expected<void, Error> lockDescription(int fd, int command, struct ::flock& lock, const std::string& name) {
  while (::fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("fcntl", name, errno));
  }
  return {};
}

void fillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::expected<std::filesystem::path, Error> executablePath() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error::fromSystemCall("readlink", "/proc/self/exe", error.value()));
  return executable;
}

// Through the fault seam

std::expected<struct statfs, Error> fstatfs(FileSystem& files, int fd, const std::string& name) {
  struct statfs status {};
  if (files.fstatfs(fd, &status) != 0) return std::unexpected(Error::fromSystemCall("fstatfs", name, errno));
  return status;
}

std::expected<bool, Error> poll(FileSystem& files, pollfd& descriptor, int timeout, const std::string& name) {
  int ready = files.poll(&descriptor, 1, timeout);
  if (ready > 0) return true;
  if (ready == 0 || errno == EINTR) return false;
  return std::unexpected(Error::fromSystemCall("poll", name, errno));
}

std::expected<int, Error> fcntl(FileSystem& files, int fd, int command, int argument, const std::string& name) {
  for (;;) {
    int result = files.fcntl(fd, command, argument);
    if (result >= 0) return result;
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("fcntl", name, errno));
  }
}

std::expected<void, Error> makeBlocking(FileSystem& files, int fd, const std::string& name) {
  std::expected<int, Error> flags = fcntl(files, fd, F_GETFL, 0, name);
  if (!flags) return std::unexpected(flags.error());
  if ((*flags & O_NONBLOCK) == 0) return {};
  if (auto set = fcntl(files, fd, F_SETFL, *flags & ~O_NONBLOCK, name); !set) return std::unexpected(set.error());
  return {};
}

std::expected<off_t, Error> lseek(FileSystem& files, int fd, off_t offset, int whence, const std::string& name) {
  off_t position = files.lseek(fd, offset, whence);
  if (position < 0) return std::unexpected(Error::fromSystemCall("lseek", name, errno));
  return position;
}

std::expected<void, Error> ftruncate(FileSystem& files, int fd, off_t size, const std::string& name) {
  while (files.ftruncate(fd, size) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("ftruncate", name, errno));
  }
  return {};
}

}  // namespace zarvo::system
