#include "base/system.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zarvo::system {
namespace {

// The kernel's file system, for the calls made without one.
FileSystem& kernel() {
  static FileSystem* files = new FileSystem;  // Never destroyed: used until exit.
  return *files;
}

}  // namespace

std::expected<std::size_t, Error> read(FileSystem& files, int fd, void* buffer, std::size_t size,
                                       const std::string& name) {
  for (;;) {
    ssize_t count = files.read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("read", name, errno));
  }
}

std::expected<std::size_t, Error> read(int fd, void* buffer, std::size_t size, const std::string& name) {
  return read(kernel(), fd, buffer, size, name);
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
  return writeAll(kernel(), fd, bytes, name);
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

// Added for the sandbox's speed

std::expected<FileDescriptor, Error> open(const char* path, int flags, const std::string& name) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("open", name, errno));
  }
}

std::expected<void, Error> installSeccompFilter(const struct sock_fprog& program, const std::string& name) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(Error::fromSystemCall("prctl", name, errno));
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    return std::unexpected(Error::fromSystemCall("seccomp", name, errno));
  }
  return {};
}

}  // namespace zarvo::system
