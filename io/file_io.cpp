/*
 * Reads, writes and probes files and directories through the FileSystem handed to each call, and
 * reports failures as Error values. The whole-file writers go through createFile and then a
 * callback that fills the descriptor; if the callback or the close fails, the path joins a
 * mutex-guarded list that filesLeftUnfinished copies out. The whole-file readers open a descriptor
 * and pass it to readWhole, which enforces the size limit. Writing to a pipe, terminal or socket
 * under a deadline is a separate path, built on non-blocking writes and poll.
 */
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

// A failed stat counts as "no", so the error itself is dropped and createDirectories goes on to
// its making step.
bool isDirectory(FileSystem& files, const std::filesystem::path& path) {
  std::expected<struct stat, Error> status = system::stat(files, path.c_str(), path.string());
  return status && S_ISDIR(status->st_mode);
}

std::expected<void, Error> ownDirectoryOrWhy(const std::filesystem::path& path) {
  std::expected<std::string, Error> own = resolveOwnDirectory(path, directoryNamed(path));
  if (!own) return std::unexpected(own.error());
  return {};
}

}  // namespace

std::expected<void, Error> createDirectories(FileSystem& files, const std::filesystem::path& path,
                                             std::vector<std::filesystem::path>* made) {
  // An existing directory leaves `made` untouched, yet must pass the same last check as a new one.
  if (isDirectory(files, path)) return ownDirectoryOrWhy(path);
  std::vector<std::filesystem::path> madeHere;
  if (auto making = makeMissingDirectories(files, path, made ? *made : madeHere, directoryNamed); !making) {
    return making;
  }
  return ownDirectoryOrWhy(path);
}

// Creates nothing. The walk stops at the first missing component, since deeper ones would be made
// inside it: for a/b/c with only a present, a/b is missing, so a is the directory whose
// permissions decide the answer.
std::expected<void, Error> checkDirectoriesCanBeMade(FileSystem& files, const std::filesystem::path& path) {
  std::filesystem::path partial;
  std::filesystem::path parent;
  for (const std::filesystem::path& component : path) {
    parent = partial;
    partial /= component;
    // The root needs no check, and a trailing slash yields an empty last component that names
    // nothing new.
    if (component == "/" || component.empty()) continue;
    std::expected<bool, Error> there = directoryIsThere(files, partial, directoryNamed);
    if (!there) return std::unexpected(there.error());
    if (*there) continue;
    // The first component of a relative path has an empty parent, which the system would not take
    // as the current directory.
    if (parent.empty()) parent = ".";
    if (std::expected<void, Error> may = checkMayMakeDirectoryIn(parent, directoryNamed(parent)); !may) return may;
    // Adding an entry takes both write and search permission. AT_EACCESS asks for the effective
    // user, the one that creating a directory is judged by.
    return system::faccessat(files, parent.c_str(), W_OK | X_OK, AT_EACCESS, directoryNamed(parent));
  }
  return ownDirectoryOrWhy(path);
}

// O_TMPFILE makes a file with no name in the directory, so the probe leaves no entry behind.
std::expected<void, Error> checkFileCanBeWritten(FileSystem& files, const std::filesystem::path& directory) {
  std::expected<FileDescriptor, Error> probe =
      system::open(files, directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode, directoryNamed(directory));
  if (!probe) {
    const int error = probe.error().errorNumber();
    // These errors mean that unnamed files are unsupported here, which says nothing about ordinary
    // ones, so the check passes.
    if (error == EOPNOTSUPP || error == EISDIR) return {};
    return std::unexpected(probe.error());
  }
  // One real byte (the literal's terminating NUL) is written because a full disk can allow a file
  // to be created and still refuse its data.
  return system::writeAll(files, probe->get(), std::string_view("", 1), directoryNamed(directory));
}

std::expected<FileDescriptor, Error> createFile(FileSystem& files, const std::filesystem::path& path) {
  std::expected<FileDescriptor, Error> file =
      system::open(files, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode, path.string());
  if (!file) return file;
  // The umask may have taken the owner's bits away; a file's mode is exactly 0600. A
  // device that stands there (/dev/full, say) is written to, never changed.
  std::expected<struct stat, Error> status = system::fstat(files, file->get(), path.string());
  if (!status) return std::unexpected(status.error());
  // The mask drops the file type bits before comparing: 0100600 becomes 0600 and needs no change,
  // while an existing file at 0644 is narrowed.
  if (S_ISREG(status->st_mode) && (status->st_mode & 07777) != kFileMode) {
    if (auto changed = system::fchmod(files, file->get(), kFileMode, path.string()); !changed) {
      return std::unexpected(changed.error());
    }
  }
  return file;
}

std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes,
                                    const std::filesystem::path& path) {
  return system::writeAll(files, fd, bytes, path.string());
}

// Opening through /proc gives a new open file description, so O_NONBLOCK applies to it alone.
// Setting the flag on `fd` would change it for every process sharing that description.
std::optional<FileDescriptor> nonBlockingDescriptionOf(FileSystem& files, int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::expected<struct stat, Error> status = system::fstat(files, fd, self);
  if (!status || S_ISREG(status->st_mode) || S_ISBLK(status->st_mode) || S_ISSOCK(status->st_mode)) {
    return std::nullopt;
  }
  std::expected<FileDescriptor, Error> own =
      system::open(files, self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, self);
  if (!own) return std::nullopt;
  return std::move(*own);
}

// Regular files and block devices are written without a deadline. A negative `nonBlocking` or
// `wakeOn` means there is none. On an error some of the bytes may already have gone out, and the
// result does not say how many.
std::expected<void, Error> writeAllBefore(FileSystem& files, int fd, std::string_view bytes,
                                          const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline, int nonBlocking,
                                          std::chrono::steady_clock::duration patience, int wakeOn) {
  using Clock = std::chrono::steady_clock;
  std::expected<struct stat, Error> status = system::fstat(files, fd, path.string());
  if (!status) return std::unexpected(status.error());
  if (S_ISREG(status->st_mode) || S_ISBLK(status->st_mode)) return writeAll(files, fd, bytes, path);
  const bool socket = S_ISSOCK(status->st_mode);
  // Declared outside the branch so that the descriptor stays open while the loop writes to
  // `target`.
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
    std::string_view piece = bytes.substr(0, kPiece);
    // MSG_DONTWAIT affects this call only, leaving the socket's shared flags alone, and
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. An empty optional leads
    // to the wait below.
    std::expected<std::optional<std::size_t>, Error> written =
        socket ? system::sendIfReady(files, target, piece, MSG_DONTWAIT | MSG_NOSIGNAL, path.string())
               : system::writeIfReady(files, target, piece, path.string());
    if (!written) return std::unexpected(written.error());
    if (*written) {
      bytes.remove_prefix(**written);
      continue;
    }
    // Until the deadline, and the patience past it: a reader that comes back a moment
    // after the deadline still gets the rest.
    Clock::duration wait = std::max(deadline - Clock::now(), Clock::duration::zero()) + patience;
    pollfd ready[] = {{.fd = target, .events = POLLOUT, .revents = 0}, {.fd = wakeOn, .events = POLLIN, .revents = 0}};
    // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the time ran out.
    const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    std::expected<bool, Error> polled =
        system::poll(files, std::span(ready, wakeOn >= 0 ? 2 : 1), timeout, path.string());
    if (!polled) return std::unexpected(polled.error());
    // The wake-up wins even if the target became writable in the same poll. ECANCELED lets the
    // caller tell it from the ETIMEDOUT below.
    if (*polled && wakeOn >= 0 && ready[1].revents != 0) {
      return std::unexpected(Error(path.string(), "was left unwritten: the wait for its reader was woken", ECANCELED));
    }
    if (!*polled && Clock::now() >= deadline + patience) {
      return std::unexpected(
          Error(path.string(), "stopped taking what was written, so the rest was given up", ETIMEDOUT));
    }
  }
  return {};
}

std::expected<void, Error> checkReadable(FileSystem& files, const std::filesystem::path& path) {
  std::expected<struct stat, Error> status = system::stat(files, path.c_str(), path.string());
  if (!status) return std::unexpected(status.error());
  if (S_ISSOCK(status->st_mode))
    return std::unexpected(Error(path.string(), "is a socket, which cannot be read as a file", ENXIO));
  // A FIFO is not opened: a writer waiting for a reader would be let through, then find that
  // reader gone.
  if (S_ISFIFO(status->st_mode)) return system::access(files, path.c_str(), R_OK, path.string());
  std::expected<FileDescriptor, Error> file =
      system::open(files, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, path.string());
  if (!file) return std::unexpected(file.error());
  return {};
}

namespace {

// `limit` is inclusive: a file of exactly that many bytes is returned.
std::expected<std::string, Error> readWhole(FileSystem& files, FileDescriptor file, const std::filesystem::path& path,
                                            std::size_t limit) {
  auto tooLarge = [&] {
    return std::unexpected(Error(path.string(), "is larger than " + std::to_string(limit) + " bytes", EFBIG));
  };
  // Read into place, in the size the file reports (and past it, should it have grown):
  // a manifest of many MiB is not copied through a small buffer and a growing string.
  std::expected<struct stat, Error> status = system::fstat(files, file.get(), path.string());
  // The size is only a hint. A failed fstat, or a pipe or /proc file reporting 0, starts from 0
  // and grows while reading.
  std::size_t expected = status && status->st_size > 0 ? static_cast<std::size_t>(status->st_size) : 0;
  if (expected > limit) return tooLarge();
  std::string bytes;
  // The extra byte leaves room for the final read that returns 0, so a file of the reported size
  // ends without doubling the buffer.
  reserveLargeBuffer(bytes, expected + 1);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (;;) {
    // Keeps `want` above zero; a read of zero bytes would look like the end of the file.
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() * 2);
    std::size_t before = bytes.size();
    std::size_t want = std::min(bytes.capacity() - before, kPiece);
    std::expected<std::size_t, Error> count = 0;
    // The string takes the returned length as its size, so a short or failed read leaves no unread
    // tail. The bytes before `before` are kept.
    bytes.resize_and_overwrite(before + want, [&](char* buffer, std::size_t) {
      count = system::read(files, file.get(), buffer + before, want, path.string());
      return before + count.value_or(0);
    });
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return bytes;
    // Checked after each piece, so a source that reports no size is stopped at most one piece past
    // the limit.
    if (bytes.size() > limit) return tooLarge();
  }
}

}  // namespace

// Reads from the descriptor's current position and leaves it open. Reaching the end early is not
// an error, so the caller must compare the returned size with `size`.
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
  std::expected<FileDescriptor, Error> file = system::open(files, path.c_str(), O_RDONLY | O_CLOEXEC, 0, path.string());
  if (!file) return std::unexpected(file.error());
  return readWhole(files, std::move(*file), path, limit);
}

std::expected<std::string, Error> readRegularFile(FileSystem& files, const std::filesystem::path& path,
                                                  std::size_t limit) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO with no
  // writer from blocking the open before its type is checked.
  std::expected<FileDescriptor, Error> file =
      system::open(files, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, path.string());
  if (!file) return std::unexpected(file.error());
  // Asked of the descriptor, not the path, so the type belongs to the very file that is read even
  // if the path is replaced meanwhile.
  std::expected<struct stat, Error> status = system::fstat(files, file->get(), path.string());
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->st_mode)) return std::unexpected(Error(path.string(), "is not a regular file", ENXIO));
  return readWhole(files, std::move(*file), path, limit);
}

namespace {

std::mutex unfinishedMutex;
std::vector<std::filesystem::path> unfinished;  // Guarded by `unfinishedMutex`.

// Records the path and hands the error back ready to return. Entries are not removed or merged, so
// a path that fails twice is listed twice.
std::unexpected<Error> leftUnfinished(const std::filesystem::path& path, Error error) {
  std::lock_guard lock(unfinishedMutex);
  unfinished.push_back(path);
  return std::unexpected(std::move(error));
}

}  // namespace

// `write` borrows the descriptor and must not close it. A failure in createFile is returned
// without being recorded; later ones are recorded, and the partial file stays in place.
std::expected<std::uint64_t, Error> writeNewFile(
    FileSystem& files, const std::filesystem::path& path,
    const std::function<std::expected<std::uint64_t, Error>(int fd)>& write) {
  std::expected<FileDescriptor, Error> file = createFile(files, path);
  if (!file) return std::unexpected(file.error());
  std::expected<std::uint64_t, Error> written = write(file->get());
  if (!written) return leftUnfinished(path, written.error());
  // Closed explicitly because some file systems report a delayed write error only at close, and
  // that must count as a failed write.
  if (auto closed = system::close(*file, path.string()); !closed) return leftUnfinished(path, closed.error());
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

// Returns a copy made under the lock, so the caller can walk it while other threads add paths.
std::vector<std::filesystem::path> filesLeftUnfinished() {
  std::lock_guard lock(unfinishedMutex);
  return unfinished;
}

}  // namespace zarvo
