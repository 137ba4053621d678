/*
 * Wraps Linux calls so that a failure comes back as an `Error` made from the call's name, the
 * caller's `name` and the error number. The helpers at the top turn a raw result into a value, an
 * owned descriptor or an error, and `retried` repeats an interrupted call before they see it. They
 * read errno, so nothing that could change it may run between the call and the helper. Functions
 * that take a `FileSystem` make their call through it, and several shorter forms pass
 * `FileSystem::kernel()`. Counts may fall short of what was asked; `writeAll` and `fillRandom`
 * loop until all is done, and `fillRandom` aborts instead of returning an error.
 */
#include "base/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace zarvo::system {
namespace {

// Makes `call` again while it fails with EINTR: what it returned last.
template <typename Call>
auto retried(Call call) {
  // errno is looked at only after a result of -1, since a call that succeeds may leave an old
  // EINTR in place.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// The error of the call `call` on `name`, from errno.
std::unexpected<Error> failed(const char* call, const std::string& name) {
  return std::unexpected(Error::fromSystemCall(call, name, errno));
}

// Anything but 0 counts as failure, so this fits calls that answer 0 on success and have nothing
// else to hand back.
std::expected<void, Error> done(int result, const char* call, const std::string& name) {
  if (result != 0) return failed(call, name);
  return {};
}

// A count of 0 is a success here; whether it means end of file or a closed peer is for the caller
// to tell.
std::expected<std::size_t, Error> counted(ssize_t result, const char* call, const std::string& name) {
  if (result < 0) return failed(call, name);
  return static_cast<std::size_t>(result);
}

// The number goes straight into a `FileDescriptor`, which owns it from then on. 0 is a valid
// descriptor, so only negative results fail.
std::expected<FileDescriptor, Error> opened(int fd, const char* call, const std::string& name) {
  if (fd < 0) return failed(call, name);
  return FileDescriptor(fd);
}

// Takes the struct by reference because callers fill it within the same argument list: arguments
// are evaluated in no fixed order, so a copy could be made before the call has run.
std::expected<struct stat, Error> status(int result, const struct stat& status, const char* call,
                                         const std::string& name) {
  if (result != 0) return failed(call, name);
  return status;
}

// How many bytes an output that may not block took, none when it took nothing now.
std::expected<std::optional<std::size_t>, Error> takenIfReady(ssize_t result, const char* call,
                                                              const std::string& name) {
  // Three outcomes: 5 bytes taken gives 5, a full pipe or socket gives an empty optional, and any
  // other errno gives an error. A count of 0 is still a value, so callers must test the optional
  // and not the number.
  if (result >= 0) return static_cast<std::size_t>(result);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
  return failed(call, name);
}

}  // namespace

std::expected<FileDescriptor, Error> open(const char* path, int flags, mode_t mode, const std::string& name) {
  return open(FileSystem::kernel(), path, flags, mode, name);
}

std::expected<FileDescriptor, Error> openat(int directory, const char* path, int flags, mode_t mode,
                                            const std::string& name) {
  return opened(retried([&] { return ::openat(directory, path, flags, mode); }), "openat", name);
}

std::expected<void, Error> close(FileDescriptor& file, const std::string& name) {
  // The error number comes from the return value of `FileDescriptor::close`, not from errno, so
  // `failed` does not fit here.
  if (int error = file.close(); error != 0) return std::unexpected(Error::fromSystemCall("close", name, error));
  return {};
}

std::expected<struct stat, Error> fstat(int fd, const std::string& name) {
  return fstat(FileSystem::kernel(), fd, name);
}

std::expected<struct stat, Error> stat(FileSystem& files, const char* path, const std::string& name) {
  struct stat got {};
  return status(files.stat(path, &got), got, "stat", name);
}

std::expected<struct stat, Error> stat(const char* path, const std::string& name) {
  return stat(FileSystem::kernel(), path, name);
}

// Describes a symbolic link itself, where `stat` describes what the link leads to.
std::expected<struct stat, Error> lstat(const char* path, const std::string& name) {
  struct stat got {};
  return status(::lstat(path, &got), got, "lstat", name);
}

std::expected<struct stat, Error> fstatat(int directory, const char* path, int flags, const std::string& name) {
  struct stat got {};
  return status(::fstatat(directory, path, &got, flags), got, "fstatat", name);
}

std::expected<void, Error> faccessat(const char* path, int mode, int flags, const std::string& name) {
  return faccessat(FileSystem::kernel(), path, mode, flags, name);
}

// The umask of the process narrows `mode`, which it does not do for `chmod`. A directory that is
// already there is an error (EEXIST) that the caller has to sort out.
std::expected<void, Error> mkdir(FileSystem& files, const char* path, mode_t mode, const std::string& name) {
  return done(files.mkdir(path, mode), "mkdir", name);
}

std::expected<void, Error> mkdir(const char* path, mode_t mode, const std::string& name) {
  return mkdir(FileSystem::kernel(), path, mode, name);
}

std::expected<void, Error> chmod(FileSystem& files, const char* path, mode_t mode, const std::string& name) {
  return done(files.chmod(path, mode), "chmod", name);
}

std::expected<void, Error> chmod(const char* path, mode_t mode, const std::string& name) {
  return chmod(FileSystem::kernel(), path, mode, name);
}

std::expected<void, Error> fchmod(int fd, mode_t mode, const std::string& name) {
  return fchmod(FileSystem::kernel(), fd, mode, name);
}

std::expected<void, Error> ftruncate(int fd, off_t length, const std::string& name) {
  return done(retried([&] { return ::ftruncate(fd, length); }), "ftruncate", name);
}

std::expected<void, Error> unlink(const char* path, const std::string& name) {
  return done(::unlink(path), "unlink", name);
}

std::expected<void, Error> rmdir(const char* path, const std::string& name) {
  return done(::rmdir(path), "rmdir", name);
}

// Removes a directory only when `flags` holds AT_REMOVEDIR; without it the call is for other kinds
// of entry.
std::expected<void, Error> unlinkat(int directory, const char* path, int flags, const std::string& name) {
  return done(::unlinkat(directory, path, flags), "unlinkat", name);
}

// Replaces an existing `to` in one step, so others see the old file or the new one. Both paths
// must lie on one mounted file system, else the error is EXDEV.
std::expected<void, Error> rename(const char* from, const char* to, const std::string& name) {
  return done(::rename(from, to), "rename", name);
}

std::expected<std::string, Error> realpath(const char* path, const std::string& name) {
  // With a null buffer realpath allocates the result with malloc, so it has to go back through
  // free; the unique_ptr does that on each way out.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), &::free);
  if (!resolved) return failed("realpath", name);
  return std::string(resolved.get());
}

// `name` serves twice: as the label of the memory file and as the name in an error.
std::expected<FileDescriptor, Error> memfdCreate(const std::string& name, unsigned int flags) {
  return opened(::memfd_create(name.c_str(), flags), "memfd_create", name);
}

std::expected<std::string, Error> workingDirectory(const std::string& name) {
  // A null buffer with size 0 makes glibc allocate as much as the path needs, so no length limit
  // is set here.
  std::unique_ptr<char, decltype(&::free)> path(::getcwd(nullptr, 0), &::free);
  if (!path) return failed("getcwd", name);
  return std::string(path.get());
}

// The call overwrites the trailing XXXXXX of `pattern` in place, so after success the caller reads
// the path of the new file from it.
std::expected<FileDescriptor, Error> mkostemp(std::string& pattern, int flags, const std::string& name) {
  return opened(retried([&] { return ::mkostemp(pattern.data(), flags); }), "mkostemp", name);
}

std::expected<std::vector<DirectoryEntry>, Error> entries(int directory, const std::string& name) {
  // Opening "." anew gives the listing its own read position. A duplicate of `directory` would
  // share its position, and a second listing could start where the first one ended.
  std::expected<FileDescriptor, Error> own = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, name);
  if (!own) return std::unexpected(own.error());
  auto closer = [](DIR* stream) { ::closedir(stream); };
  std::unique_ptr<DIR, decltype(closer)> stream(::fdopendir(own->get()), closer);
  if (!stream) return failed("fdopendir", name);
  // Released only after fdopendir has succeeded: before that `own` must still close the descriptor
  // on failure, and afterwards closedir does, so keeping both would close it twice.
  own->release();  // The stream's now.
  std::vector<DirectoryEntry> found;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, because storing an entry may have changed it.
  for (errno = 0; dirent* entry = ::readdir(stream.get()); errno = 0) {
    std::string_view entryName = entry->d_name;
    // The type comes as the file system reports it and may be DT_UNKNOWN, in which case a caller
    // that needs it has to stat the entry.
    if (entryName != "." && entryName != "..") found.push_back({std::string(entryName), entry->d_type});
  }
  if (errno != 0) return failed("readdir", name);
  return found;
}

std::expected<std::vector<std::string>, Error> entryNames(int directory, const std::string& name) {
  std::expected<std::vector<DirectoryEntry>, Error> found = entries(directory, name);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> names;
  names.reserve(found->size());
  // Moves the strings out of `found`, which is dropped right after, and keeps the order of the
  // directory.
  for (DirectoryEntry& entry : *found) names.push_back(std::move(entry.name));
  return names;
}

std::expected<int, Error> fcntl(int fd, int command, int argument, const std::string& name) {
  int result = retried([&] { return ::fcntl(fd, command, argument); });
  if (result < 0) return failed("fcntl", name);
  return result;
}

std::expected<std::array<FileDescriptor, 2>, Error> pipe(int flags, const std::string& name) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return failed("pipe2", name);
  // Element 0 is the end to read from and element 1 the end to write to.
  return std::array<FileDescriptor, 2>{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

std::expected<std::array<FileDescriptor, 2>, Error> socketpair(int type, const std::string& name) {
  int ends[2];
  if (::socketpair(AF_UNIX, type, 0, ends) != 0) return failed("socketpair", name);
  return std::array<FileDescriptor, 2>{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

std::expected<FileDescriptor, Error> eventfd(int flags, const std::string& name) {
  return opened(::eventfd(0, flags), "eventfd", name);
}

std::expected<FileDescriptor, Error> epollCreate(int flags, const std::string& name) {
  return opened(::epoll_create1(flags), "epoll_create1", name);
}

std::expected<void, Error> epollControl(int poller, int operation, int fd, epoll_event& event,
                                        const std::string& name) {
  return done(::epoll_ctl(poller, operation, fd, &event), "epoll_ctl", name);
}

std::expected<std::size_t, Error> poll(std::span<pollfd> descriptors, int timeout, const std::string& name) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout means to wait without end; it is raised to 0 here only to keep the sum
  // harmless, since `end` is not used in that case.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
  for (int left = timeout;;) {
    int ready = ::poll(descriptors.data(), descriptors.size(), left);
    if (ready >= 0) return static_cast<std::size_t>(ready);
    if (errno != EINTR) return failed("poll", name);
    if (timeout >= 0) {
      // After a signal only the rest of the time is waited. With a timeout of 100 ms and a signal
      // after 30.4 ms, 69.6 ms remain and are rounded up to 70, so that the wait does not end
      // early. Past the end the value is held at 0, which gives one last look, whereas a negative
      // number would wait forever.
      left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
          std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count(), 0));
    }
  }
}

std::expected<std::size_t, Error> send(int fd, const void* bytes, std::size_t size, int flags,
                                       const std::string& name) {
  return counted(retried([&] { return ::send(fd, bytes, size, flags); }), "send", name);
}

std::expected<std::size_t, Error> recv(int fd, void* buffer, std::size_t size, int flags, const std::string& name) {
  return counted(retried([&] { return ::recv(fd, buffer, size, flags); }), "recv", name);
}

std::expected<std::size_t, Error> sendmsg(int fd, const msghdr& message, int flags, const std::string& name) {
  return counted(retried([&] { return ::sendmsg(fd, &message, flags); }), "sendmsg", name);
}

// `message` is not const because the kernel writes back into it, among other things the flags that
// tell of cut-off data.
std::expected<std::size_t, Error> recvmsg(int fd, msghdr& message, int flags, const std::string& name) {
  return counted(retried([&] { return ::recvmsg(fd, &message, flags); }), "recvmsg", name);
}

// Reads at `offset` and leaves the position of the descriptor alone, so readers that share it do
// not disturb one another.
std::expected<std::size_t, Error> pread(int fd, void* buffer, std::size_t size, off_t offset, const std::string& name) {
  return counted(retried([&] { return ::pread(fd, buffer, size, offset); }), "pread", name);
}

// Returns twice on success: with 0 in the child and with the child's pid in the parent.
std::expected<pid_t, Error> fork(const std::string& name) {
  pid_t child = ::fork();
  if (child < 0) return failed("fork", name);
  return child;
}

// Returns a plain int and not a `FileDescriptor`, because with the version flag the kernel answers
// with a version number. When the result is a ruleset descriptor, closing it falls to the caller.
std::expected<int, Error> landlockCreateRuleset(const void* attributes, std::size_t size, std::uint32_t flags,
                                                const std::string& name) {
  long result = ::syscall(SYS_landlock_create_ruleset, attributes, size, flags);
  if (result < 0) return failed("landlock_create_ruleset", name);
  return static_cast<int>(result);
}

std::expected<void, Error> landlockAddRule(int ruleset, int type, const void* rule, const std::string& name) {
  return done(static_cast<int>(::syscall(SYS_landlock_add_rule, ruleset, type, rule, 0)), "landlock_add_rule", name);
}

// An unprivileged process must have called `setNoNewPrivileges` first, or the kernel refuses with
// EPERM. The restriction cannot be lifted afterwards.
std::expected<void, Error> landlockRestrictSelf(int ruleset, const std::string& name) {
  return done(static_cast<int>(::syscall(SYS_landlock_restrict_self, ruleset, 0)), "landlock_restrict_self", name);
}

// Cannot be undone, and passes on to children and through execve. The three zeros are required, as
// the kernel rejects other values there.
std::expected<void, Error> setNoNewPrivileges(const std::string& name) {
  return done(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl", name);
}

// Installing a filter without privileges needs `setNoNewPrivileges` first, as for
// `landlockRestrictSelf`. The kernel's result is not handed on, so this suits operations that
// answer 0.
std::expected<void, Error> seccomp(unsigned int operation, unsigned int flags, void* arguments,
                                   const std::string& name) {
  return done(static_cast<int>(::syscall(SYS_seccomp, operation, flags, arguments)), "seccomp", name);
}

std::expected<std::size_t, Error> read(FileSystem& files, int fd, void* buffer, std::size_t size,
                                       const std::string& name) {
  for (;;) {
    ssize_t count = files.read(fd, buffer, size);
    // 0 means end of file when `size` is not 0; a smaller count than `size` is no error, and the
    // caller reads on.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("read", name, errno));
  }
}

std::expected<std::size_t, Error> read(int fd, void* buffer, std::size_t size, const std::string& name) {
  return read(FileSystem::kernel(), fd, buffer, size, name);
}

std::expected<std::size_t, Error> write(int fd, std::string_view bytes, const std::string& name) {
  return counted(retried([&] { return ::write(fd, bytes.data(), bytes.size()); }), "write", name);
}

// On failure some of the bytes may already be written, and the error does not say how many. EAGAIN
// counts as a failure too, so the descriptor should be a blocking one; `makeBlocking` can see to
// that. Empty `bytes` succeed without a call.
std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes, const std::string& name) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    // At most 1 MiB is offered per call: 2.5 MiB go as 1, 1 and 0.5 MiB if each piece is taken
    // whole.
    ssize_t written = files.write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::fromSystemCall("write", name, errno));
    }
    // Drops only what was taken, so a short write goes on at the first byte that is still missing.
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
    // May be less than `size`, so a caller that copies a whole file calls again until it gets 0.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("copy_file_range", name, errno));
  }
}

// The kernel's splice needs a pipe on at least one side, and moves at most what is there or fits.
std::expected<std::size_t, Error> splice(FileSystem& files, int in, int out, std::size_t size,
                                         const std::string& name) {
  for (;;) {
    ssize_t count = files.splice(in, out, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("splice", name, errno));
  }
}

// `child` must be the pid of one child: with -1 or a group, the pid returned would differ from the
// argument and be reported as an error. Success reaps the child, so it can be waited for once; the
// status is raw, to be read with WIFEXITED and its kin.
std::expected<int, Error> waitpid(pid_t child, const std::string& name) {
  int status = 0;
  for (;;) {
    pid_t waited = ::waitpid(child, &status, 0);
    if (waited == child) return status;
    if (waited >= 0 || errno != EINTR) return std::unexpected(Error::fromSystemCall("waitpid", name, errno));
  }
}

std::expected<siginfo_t, Error> waitid(pid_t child, int options, const std::string& name) {
  // Zeroed first, so that with WNOHANG and nothing to report, where the call also succeeds, si_pid
  // is 0.
  siginfo_t information{};
  while (::waitid(P_PID, static_cast<id_t>(child), &information, options) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("waitid", name, errno));
  }
  return information;
}

// Without LOCK_NB this waits for the lock, and a signal does not end the wait, since the call is
// simply made again. With LOCK_NB a lock held elsewhere comes back as EWOULDBLOCK.
std::expected<void, Error> flock(int fd, int operation, const std::string& name) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("flock", name, errno));
  }
  return {};
}

// `lock` goes in and comes out: F_OFD_GETLK overwrites it with a lock that is in the way, or sets
// l_type to F_UNLCK when there is none. That is why it is a plain reference and the caller reads
// it afterwards.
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
    // With flags 0 this waits until the kernel's generator is ready. Large requests may be filled
    // in part, so the loop asks for the rest.
    ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // There is no way to report an error from here, and going on would leave the caller with
      // bytes that are not random.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::expected<std::filesystem::path, Error> executablePath() {
  std::error_code error;
  // The link is kept by the kernel; once the program's file has been removed, its text ends in "
  // (deleted)" and is no longer a usable path.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error::fromSystemCall("readlink", "/proc/self/exe", error.value()));
  return executable;
}

// Through the fault seam

std::expected<FileDescriptor, Error> open(FileSystem& files, const char* path, int flags, mode_t mode,
                                          const std::string& name) {
  int fd = retried([&] { return files.open(path, flags, mode); });
  if (fd < 0) return failed("open", name);
  // Built by hand and not by `opened`, because the descriptor is to be given `files` as well.
  return FileDescriptor(fd, files);
}

std::expected<struct stat, Error> fstat(FileSystem& files, int fd, const std::string& name) {
  struct stat got {};
  return status(retried([&] { return files.fstat(fd, &got); }), got, "fstat", name);
}

// The kernel's access checks for the real user, not the effective one; `faccessat` can ask for the
// effective one with AT_EACCESS.
std::expected<void, Error> access(FileSystem& files, const char* path, int mode, const std::string& name) {
  return done(retried([&] { return files.access(path, mode); }), "access", name);
}

std::expected<void, Error> faccessat(FileSystem& files, const char* path, int mode, int flags,
                                     const std::string& name) {
  // AT_FDCWD makes a relative `path` start at the working directory.
  return done(retried([&] { return files.faccessat(AT_FDCWD, path, mode, flags); }), "faccessat", name);
}

std::expected<void, Error> fchmod(FileSystem& files, int fd, mode_t mode, const std::string& name) {
  return done(retried([&] { return files.fchmod(fd, mode); }), "fchmod", name);
}

// Whether the call can block depends on O_NONBLOCK being set on the descriptor; on a blocking one
// it waits. May take only part of `bytes`.
std::expected<std::optional<std::size_t>, Error> writeIfReady(FileSystem& files, int fd, std::string_view bytes,
                                                              const std::string& name) {
  return takenIfReady(retried([&] { return files.write(fd, bytes.data(), bytes.size()); }), "write", name);
}

// Unlike `writeIfReady`, this can be kept from blocking for a single call, with MSG_DONTWAIT in
// `flags`.
std::expected<std::optional<std::size_t>, Error> sendIfReady(FileSystem& files, int fd, std::string_view bytes,
                                                             int flags, const std::string& name) {
  return takenIfReady(retried([&] { return files.send(fd, bytes.data(), bytes.size(), flags); }), "send", name);
}

std::expected<struct statfs, Error> fstatfs(FileSystem& files, int fd, const std::string& name) {
  struct statfs status {};
  if (files.fstatfs(fd, &status) != 0) return std::unexpected(Error::fromSystemCall("fstatfs", name, errno));
  return status;
}

std::expected<bool, Error> poll(FileSystem& files, std::span<pollfd> descriptors, int timeout,
                                const std::string& name) {
  int ready = files.poll(descriptors.data(), descriptors.size(), timeout);
  if (ready > 0) return true;
  // A signal looks the same as a timeout: the caller gets false and decides whether to wait again,
  // possibly before `timeout` is over. The `poll` without a `FileSystem` waits out the rest
  // itself.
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

// O_NONBLOCK belongs to the open file description, so the change also reaches duplicates of `fd`
// and other processes that inherited it.
std::expected<void, Error> makeBlocking(FileSystem& files, int fd, const std::string& name) {
  std::expected<int, Error> flags = fcntl(files, fd, F_GETFL, 0, name);
  if (!flags) return std::unexpected(flags.error());
  if ((*flags & O_NONBLOCK) == 0) return {};
  // F_SETFL replaces the whole set of flags, so the ones just read go back with only O_NONBLOCK
  // taken out; otherwise O_APPEND, for one, would be lost.
  if (auto set = fcntl(files, fd, F_SETFL, *flags & ~O_NONBLOCK, name); !set) return std::unexpected(set.error());
  return {};
}

// Returns the new position counted from the start of the file, so offset 0 with SEEK_END gives the
// size. A pipe or socket fails with ESPIPE.
std::expected<off_t, Error> lseek(FileSystem& files, int fd, off_t offset, int whence, const std::string& name) {
  off_t position = files.lseek(fd, offset, whence);
  if (position < 0) return std::unexpected(Error::fromSystemCall("lseek", name, errno));
  return position;
}

// Growing a file this way adds bytes that read as zeros; the position of the descriptor does not
// move in either direction.
std::expected<void, Error> ftruncate(FileSystem& files, int fd, off_t size, const std::string& name) {
  while (files.ftruncate(fd, size) != 0) {
    if (errno != EINTR) return std::unexpected(Error::fromSystemCall("ftruncate", name, errno));
  }
  return {};
}

}  // namespace zarvo::system
