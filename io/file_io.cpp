#include "io/file_io.h"

#include "base/file_system.h"
#include "base/missing_directories.h"
#include "base/own_directory.h"
#include "base/system.h"
#include "io/large_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <span>

namespace zarvo {
namespace {

constexpr mode_t kFileMode = 0600;

bool isDirectory(FileSystem& files, const std::filesystem::path& path) {
  struct stat status {};
  return files.stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::expected<void, Error> ownDirectoryOrWhy(const std::filesystem::path& path) {
  std::expected<std::string, Error> own = resolveOwnDirectory(path, directoryNamed(path));
  if (!own) return std::unexpected(own.error());
  return {};
}

}  // namespace

std::expected<void, Error> createDirectories(FileSystem& files, const std::filesystem::path& path,
                                             std::vector<std::filesystem::path>* made) {
  if (isDirectory(files, path)) return ownDirectoryOrWhy(path);
  std::vector<std::filesystem::path> madeHere;
  if (auto making = makeMissingDirectories(files, path, made ? *made : madeHere, directoryNamed); !making) {
    return making;
  }
  return ownDirectoryOrWhy(path);
}

std::expected<void, Error> checkDirectoriesCanBeMade(FileSystem& files, const std::filesystem::path& path) {
  std::filesystem::path partial;
  std::filesystem::path parent;
  for (const std::filesystem::path& component : path) {
    parent = partial;
    partial /= component;
    if (component == "/" || component.empty()) continue;
    struct stat status {};
    if (files.stat(partial.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return std::unexpected(Error(directoryNamed(partial), "is not a directory", ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return std::unexpected(Error::fromErrno(directoryNamed(partial), errno));
    if (parent.empty()) parent = ".";
    if (std::expected<void, Error> may = checkMayMakeDirectoryIn(parent, directoryNamed(parent)); !may) return may;
    if (files.faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return std::unexpected(Error::fromErrno(directoryNamed(parent), errno));
    }
    return {};
  }
  return ownDirectoryOrWhy(path);
}

std::expected<void, Error> checkFileCanBeWritten(FileSystem& files, const std::filesystem::path& directory) {
  FileDescriptor probe(files.open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode), files);
  if (!probe.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR) return {};
    return std::unexpected(Error::fromErrno(directoryNamed(directory), errno));
  }
  if (files.write(probe.get(), "", 1) != 1) return std::unexpected(Error::fromErrno(directoryNamed(directory), errno));
  return {};
}

std::expected<FileDescriptor, Error> createFile(FileSystem& files, const std::filesystem::path& path) {
  FileDescriptor file(files.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode), files);
  if (!file.valid()) return std::unexpected(Error::fromErrno(path.string(), errno));
  // The umask may have taken the owner's bits away; a file's mode is exactly 0600. A
  // device that stands there (/dev/full, say) is written to, never changed.
  struct stat status {};
  if (files.fstat(file.get(), &status) != 0) return std::unexpected(Error::fromErrno(path.string(), errno));
  if (S_ISREG(status.st_mode) && (status.st_mode & 07777) != kFileMode && files.fchmod(file.get(), kFileMode) != 0) {
    return std::unexpected(Error::fromErrno(path.string(), errno));
  }
  return file;
}

std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes,
                                    const std::filesystem::path& path) {
  return system::writeAll(files, fd, bytes, path.string());
}

std::optional<FileDescriptor> nonBlockingDescriptionOf(FileSystem& files, int fd) {
  struct stat status {};
  if (files.fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) || S_ISSOCK(status.st_mode)) {
    return std::nullopt;
  }
  FileDescriptor own(files.open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                     files);
  if (!own.valid()) return std::nullopt;
  return own;
}

std::expected<void, Error> writeAllBefore(FileSystem& files, int fd, std::string_view bytes,
                                          const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline, int nonBlocking,
                                          std::chrono::steady_clock::duration patience, int wakeOn) {
  using Clock = std::chrono::steady_clock;
  struct stat status {};
  if (files.fstat(fd, &status) != 0) return std::unexpected(Error::fromErrno(path.string(), errno));
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return writeAll(files, fd, bytes, path);
  const bool socket = S_ISSOCK(status.st_mode);
  std::optional<FileDescriptor> own;
  int target = fd;
  if (!socket && nonBlocking >= 0) {
    target = nonBlocking;
  } else if (!socket) {
    std::expected<int, Error> flags = system::fcntl(files, fd, F_GETFL, 0, path.string());
    if (!flags) return std::unexpected(flags.error());
    if ((*flags & O_NONBLOCK) == 0) {
      own = nonBlockingDescriptionOf(files, fd);
      // Without /proc there is no description of our own to make non-blocking.
      if (!own) return writeAll(files, fd, bytes, path);
      target = own->get();
    }
  }
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    std::size_t piece = std::min(bytes.size(), kPiece);
    ssize_t written = socket ? files.send(target, bytes.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : files.write(target, bytes.data(), piece);
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(Error::fromErrno(path.string(), errno));
    // Until the deadline, and the patience past it: a reader that comes back a moment
    // after the deadline still gets the rest.
    Clock::duration wait = std::max(deadline - Clock::now(), Clock::duration::zero()) + patience;
    pollfd ready[] = {{.fd = target, .events = POLLOUT, .revents = 0}, {.fd = wakeOn, .events = POLLIN, .revents = 0}};
    const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    std::expected<bool, Error> polled =
        system::poll(files, std::span(ready, wakeOn >= 0 ? 2 : 1), timeout, path.string());
    if (!polled) return std::unexpected(polled.error());
    if (*polled && wakeOn >= 0 && ready[1].revents != 0) {
      return std::unexpected(Error(path.string(), "was left unwritten: the wait for its reader was woken", ECANCELED));
    }
    if (!*polled && Clock::now() >= deadline + patience) {
      return std::unexpected(Error(path.string(), "stopped taking what was written, so the rest was given up", ETIMEDOUT));
    }
  }
  return {};
}

std::expected<void, Error> checkReadable(FileSystem& files, const std::filesystem::path& path) {
  struct stat status {};
  if (files.stat(path.c_str(), &status) != 0) return std::unexpected(Error::fromErrno(path.string(), errno));
  if (S_ISSOCK(status.st_mode)) return std::unexpected(Error(path.string(), "is a socket, which cannot be read as a file", ENXIO));
  if (S_ISFIFO(status.st_mode)) {
    if (files.access(path.c_str(), R_OK) != 0) return std::unexpected(Error::fromErrno(path.string(), errno));
    return {};
  }
  FileDescriptor file(files.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), files);
  if (!file.valid()) return std::unexpected(Error::fromErrno(path.string(), errno));
  return {};
}

namespace {

std::expected<std::string, Error> readWhole(FileSystem& files, FileDescriptor file, const std::filesystem::path& path,
                                            std::size_t limit) {
  auto tooLarge = [&] {
    return std::unexpected(Error(path.string(), "is larger than " + std::to_string(limit) + " bytes", EFBIG));
  };
  // Read into place, in the size the file reports (and past it, should it have grown):
  // a manifest of many MiB is not copied through a small buffer and a growing string.
  struct stat status {};
  std::size_t expected = files.fstat(file.get(), &status) == 0 && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  if (expected > limit) return tooLarge();
  std::string bytes;
  reserveLargeBuffer(bytes, expected + 1);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (;;) {
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() * 2);
    std::size_t before = bytes.size();
    std::size_t want = std::min(bytes.capacity() - before, kPiece);
    std::expected<std::size_t, Error> count = 0;
    bytes.resize_and_overwrite(before + want, [&](char* buffer, std::size_t) {
      count = system::read(files, file.get(), buffer + before, want, path.string());
      return before + count.value_or(0);
    });
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return bytes;
    if (bytes.size() > limit) return tooLarge();
  }
}

}  // namespace

std::expected<std::string, Error> readUpTo(FileSystem& files, int fd, std::size_t size,
                                           const std::filesystem::path& path) {
  std::string bytes;
  reserveLargeBuffer(bytes, size);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (bytes.size() < size) {
    std::size_t before = bytes.size();
    std::size_t want = std::min(size - before, kPiece);
    std::expected<std::size_t, Error> count = 0;
    bytes.resize_and_overwrite(before + want, [&](char* buffer, std::size_t) {
      count = system::read(files, fd, buffer + before, want, path.string());
      return before + count.value_or(0);
    });
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
  }
  return bytes;
}

std::expected<std::string, Error> readFile(FileSystem& files, const std::filesystem::path& path, std::size_t limit) {
  FileDescriptor file(files.open(path.c_str(), O_RDONLY | O_CLOEXEC), files);
  if (!file.valid()) return std::unexpected(Error::fromErrno(path.string(), errno));
  return readWhole(files, std::move(file), path, limit);
}

std::expected<std::string, Error> readRegularFile(FileSystem& files, const std::filesystem::path& path,
                                                  std::size_t limit) {
  FileDescriptor file(files.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), files);
  if (!file.valid()) return std::unexpected(Error::fromErrno(path.string(), errno));
  struct stat status {};
  if (files.fstat(file.get(), &status) != 0) return std::unexpected(Error::fromErrno(path.string(), errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected(Error(path.string(), "is not a regular file", ENXIO));
  return readWhole(files, std::move(file), path, limit);
}

namespace {

std::mutex unfinishedMutex;
std::vector<std::filesystem::path> unfinished;  // Guarded by `unfinishedMutex`.

std::unexpected<Error> leftUnfinished(const std::filesystem::path& path, Error error) {
  std::lock_guard lock(unfinishedMutex);
  unfinished.push_back(path);
  return std::unexpected(std::move(error));
}

}  // namespace

std::expected<std::uint64_t, Error> writeNewFile(
    FileSystem& files, const std::filesystem::path& path,
    const std::function<std::expected<std::uint64_t, Error>(int fd)>& write) {
  std::expected<FileDescriptor, Error> file = createFile(files, path);
  if (!file) return std::unexpected(file.error());
  std::expected<std::uint64_t, Error> written = write(file->get());
  if (!written) return leftUnfinished(path, written.error());
  if (int error = file->close(); error != 0) return leftUnfinished(path, Error::fromErrno(path.string(), error));
  return written;
}

std::expected<void, Error> writeFile(FileSystem& files, const std::filesystem::path& path, std::string_view bytes) {
  std::expected<std::uint64_t, Error> written =
      writeNewFile(files, path, [&](int fd) -> std::expected<std::uint64_t, Error> {
        if (auto all = writeAll(files, fd, bytes, path); !all) return std::unexpected(all.error());
        return bytes.size();
      });
  if (!written) return std::unexpected(written.error());
  return {};
}

std::vector<std::filesystem::path> filesLeftUnfinished() {
  std::lock_guard lock(unfinishedMutex);
  return unfinished;
}

}  // namespace zarvo
