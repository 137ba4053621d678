// The system calls the project makes, each wrapped once, in the way of SerenityOS's
// `Core::System`: a call interrupted by a signal is made again here (EINTR), and a call
// that fails returns an `Error` that names the call (`Error::call`), the thing it was
// made on (a path, or what the caller names the descriptor by) and the errno. Code above
// these wrappers reads no `errno` and writes no retry loop.
//
// The reads and writes that a fault test needs to fail take the `FileSystem` they go
// through (file_system.h); the overloads without one use the kernel's. All functions
// are safe from any thread.
//
//   std::expected<void, Error> written = system::writeAll(fd, bytes, displayed(path));
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"

namespace zarvo::system {

// open(2) and openat(2) of `path` (relative to the directory `directory`): the
// descriptor, owned. `name` names the file in the error.
std::expected<FileDescriptor, Error> open(const char* path, int flags, mode_t mode, const std::string& name);
std::expected<FileDescriptor, Error> openat(int directory, const char* path, int flags, mode_t mode,
                                            const std::string& name);

// Closes `file` (close(2), never made again: Linux has closed it however it fails). A
// write the kernel deferred can fail only here (on NFS, say), so writers ask. `name`
// names the file in the error.
std::expected<void, Error> close(FileDescriptor& file, const std::string& name);

// fstat(2), stat(2), lstat(2) and fstatat(2): what they tell of the file. `name` names
// it in the error.
std::expected<struct stat, Error> fstat(int fd, const std::string& name);
std::expected<struct stat, Error> stat(FileSystem& files, const char* path, const std::string& name);
std::expected<struct stat, Error> stat(const char* path, const std::string& name);
std::expected<struct stat, Error> lstat(const char* path, const std::string& name);
std::expected<struct stat, Error> fstatat(int directory, const char* path, int flags, const std::string& name);

// faccessat(2) of `path` for `mode` (W_OK | X_OK, say) with `flags` (AT_EACCESS).
std::expected<void, Error> faccessat(const char* path, int mode, int flags, const std::string& name);

// mkdir(2), chmod(2) (through `files`, or the kernel's), fchmod(2) and ftruncate(2).
// `name` names the file in the error.
std::expected<void, Error> mkdir(FileSystem& files, const char* path, mode_t mode, const std::string& name);
std::expected<void, Error> mkdir(const char* path, mode_t mode, const std::string& name);
std::expected<void, Error> chmod(FileSystem& files, const char* path, mode_t mode, const std::string& name);
std::expected<void, Error> chmod(const char* path, mode_t mode, const std::string& name);
std::expected<void, Error> fchmod(int fd, mode_t mode, const std::string& name);
std::expected<void, Error> ftruncate(int fd, off_t length, const std::string& name);

// unlink(2), rmdir(2), unlinkat(2) and rename(2). `name` names the file in the error.
std::expected<void, Error> unlink(const char* path, const std::string& name);
std::expected<void, Error> rmdir(const char* path, const std::string& name);
std::expected<void, Error> unlinkat(int directory, const char* path, int flags, const std::string& name);
std::expected<void, Error> rename(const char* from, const char* to, const std::string& name);

// realpath(3): `path` with every link, "." and ".." resolved. `name` names it in the error.
std::expected<std::string, Error> realpath(const char* path, const std::string& name);

// memfd_create(2) of a file in memory that `name` names (in /proc/self/fd), with
// `flags`: the file, owned.
std::expected<FileDescriptor, Error> memfdCreate(const std::string& name, unsigned int flags);

// getcwd(3): the working directory's path. `name` names it in the error.
std::expected<std::string, Error> workingDirectory(const std::string& name);

// mkostemp(3) of `pattern` (ending in "XXXXXX", which it replaces by the name made):
// the new file, owned. `name` names the directory in the error.
std::expected<FileDescriptor, Error> mkostemp(std::string& pattern, int flags, const std::string& name);

// The entries of the directory open as `directory` (readdir(3) of a stream on a
// descriptor of its own, since reading moves the offset), less "." and "..": each
// name, and its type as the directory tells it (DT_LNK, DT_UNKNOWN ...). `name` names
// the directory in the error.
struct DirectoryEntry {
  std::string name;
  unsigned char type;
};
std::expected<std::vector<DirectoryEntry>, Error> entries(int directory, const std::string& name);
// Their names alone.
std::expected<std::vector<std::string>, Error> entryNames(int directory, const std::string& name);

// fcntl(2) of `fd` with a command that takes an int or nothing (F_GETFL, F_SETFL,
// F_DUPFD_CLOEXEC, F_ADD_SEALS): what it returns. `name` names the file in the error.
std::expected<int, Error> fcntl(int fd, int command, int argument, const std::string& name);

// pipe2(2) and socketpair(2) (a local socket of `type`): both ends, owned; the pipe's
// read end first. `name` names what they are for in the error.
std::expected<std::array<FileDescriptor, 2>, Error> pipe(int flags, const std::string& name);
std::expected<std::array<FileDescriptor, 2>, Error> socketpair(int type, const std::string& name);

// eventfd(2) with `flags` and epoll_create1(2) with `flags`: the descriptor, owned;
// epoll_ctl(2) of `fd` in `poller`. `name` names what they are for in the error.
std::expected<FileDescriptor, Error> eventfd(int flags, const std::string& name);
std::expected<FileDescriptor, Error> epollCreate(int flags, const std::string& name);
std::expected<void, Error> epollControl(int poller, int operation, int fd, epoll_event& event, const std::string& name);

// poll(2) of `descriptors` for at most `timeout` milliseconds (-1: without end); an
// interrupted poll goes on for what is left of the timeout. How many are ready: 0 once
// the time is up. `name` names what is waited for in the error.
std::expected<std::size_t, Error> poll(std::span<pollfd> descriptors, int timeout, const std::string& name);

// send(2), recv(2), sendmsg(2) and recvmsg(2) on the socket `fd` with `flags`: how
// many bytes went or came (0 from a peer that has shut down, or a record of none).
// `name` names the socket in the error.
std::expected<std::size_t, Error> send(int fd, const void* bytes, std::size_t size, int flags, const std::string& name);
std::expected<std::size_t, Error> recv(int fd, void* buffer, std::size_t size, int flags, const std::string& name);
std::expected<std::size_t, Error> sendmsg(int fd, const msghdr& message, int flags, const std::string& name);
std::expected<std::size_t, Error> recvmsg(int fd, msghdr& message, int flags, const std::string& name);

// pread(2) of at most `size` bytes at `offset`, without moving the descriptor's offset:
// how many were read, 0 at the end. `name` names the file in the error.
std::expected<std::size_t, Error> pread(int fd, void* buffer, std::size_t size, off_t offset, const std::string& name);

// fork(2): the child's pid in the parent, 0 in the child. `name` names the process in
// the error.
std::expected<pid_t, Error> fork(const std::string& name);

// landlock_create_ruleset(2) of the ruleset `attributes` describes (`size` bytes):
// what it returns, the new ruleset's descriptor or, with only the version flag, the
// kernel's Landlock ABI. landlock_add_rule(2) of a rule of `type` to `ruleset`, and
// landlock_restrict_self(2) of this thread to `ruleset`. `name` says in the error what
// could not be done.
std::expected<int, Error> landlockCreateRuleset(const void* attributes, std::size_t size, std::uint32_t flags,
                                                const std::string& name);
std::expected<void, Error> landlockAddRule(int ruleset, int type, const void* rule, const std::string& name);
std::expected<void, Error> landlockRestrictSelf(int ruleset, const std::string& name);

// prctl(PR_SET_NO_NEW_PRIVS): no program this process runs gains privileges by running.
std::expected<void, Error> setNoNewPrivileges(const std::string& name);

// seccomp(2) of `operation` with `flags` and `arguments`.
std::expected<void, Error> seccomp(unsigned int operation, unsigned int flags, void* arguments,
                                   const std::string& name);

// read(2) of at most `size` bytes into `buffer` through `files`: how many were read, 0
// at the end of the input. `name` names the input in the error.
std::expected<std::size_t, Error> read(FileSystem& files, int fd, void* buffer, std::size_t size,
                                       const std::string& name);
std::expected<std::size_t, Error> read(int fd, void* buffer, std::size_t size, const std::string& name);

// write(2) of at most `size` bytes (to a descriptor that may not block, say): how many
// were written. `name` names the output in the error.
std::expected<std::size_t, Error> write(int fd, std::string_view bytes, const std::string& name);

// write(2) of all of `bytes` through `files`, resuming after short writes, a MiB at a
// time: the kernel takes one write of many MiB several times slower than the same bytes
// in pieces (measured: 64 MiB in one call, 230 ms; in MiBs, 20-70 ms). `name` names the
// output in the error.
std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes, const std::string& name);
std::expected<void, Error> writeAll(int fd, std::string_view bytes, const std::string& name);

// copy_file_range(2) and splice(2) of at most `size` bytes through `files`, from and to
// the descriptors' own offsets: how many were moved, 0 at the end of the input. `name`
// names the input in the error.
std::expected<std::size_t, Error> copyFileRange(FileSystem& files, int in, int out, std::size_t size,
                                                const std::string& name);
std::expected<std::size_t, Error> splice(FileSystem& files, int in, int out, std::size_t size, const std::string& name);

// waitpid(2) of `child`, which must be this process's: its wait status. `name` names
// the program in the error.
std::expected<int, Error> waitpid(pid_t child, const std::string& name);

// waitid(2) of the process `child` with `options` (WEXITED, WNOWAIT, WNOHANG ...): what
// it tells, whose `si_pid` is 0 when WNOHANG found nothing. `name` names the program in
// the error.
std::expected<siginfo_t, Error> waitid(pid_t child, int options, const std::string& name);

// flock(2) of `fd` with `operation` (LOCK_EX, say). `name` names the file in the error.
std::expected<void, Error> flock(int fd, int operation, const std::string& name);

// fcntl(2) of an open file description's lock (F_OFD_SETLK, F_OFD_GETLK) on `fd`. `name`
// names the file in the error.
std::expected<void, Error> lockDescription(int fd, int command, struct ::flock& lock, const std::string& name);

// Fills `buffer` with `size` random bytes (getrandom(2)), or aborts: without randomness
// there is nothing to name files by, and the kernel has had the call since Linux 3.17.
void fillRandom(void* buffer, std::size_t size);

// The path of this process's own executable (the link /proc/self/exe).
std::expected<std::filesystem::path, Error> executablePath();

// Through the fault seam

// open(2) of `path` through `files`: the descriptor, owned and closed through `files`.
std::expected<FileDescriptor, Error> open(FileSystem& files, const char* path, int flags, mode_t mode,
                                          const std::string& name);

// fstat(2) of `fd` through `files`. `name` names the file in the error.
std::expected<struct stat, Error> fstat(FileSystem& files, int fd, const std::string& name);

// access(2), and faccessat(2) from the working directory with `flags`, through `files`.
std::expected<void, Error> access(FileSystem& files, const char* path, int mode, const std::string& name);
std::expected<void, Error> faccessat(FileSystem& files, const char* path, int mode, int flags, const std::string& name);

// fchmod(2) of `fd` through `files`. `name` names the file in the error.
std::expected<void, Error> fchmod(FileSystem& files, int fd, mode_t mode, const std::string& name);

// write(2), and send(2) with `flags`, of `bytes` through `files` to an output that may not
// block: how many it took, none when it takes nothing now (EAGAIN), which is no error.
std::expected<std::optional<std::size_t>, Error> writeIfReady(FileSystem& files, int fd, std::string_view bytes,
                                                              const std::string& name);
std::expected<std::optional<std::size_t>, Error> sendIfReady(FileSystem& files, int fd, std::string_view bytes,
                                                             int flags, const std::string& name);

// fstatfs(2) of `fd` through `files`: what it tells of the file system the file lies
// on. `name` names the file in the error.
std::expected<struct statfs, Error> fstatfs(FileSystem& files, int fd, const std::string& name);

// poll(2) of `descriptors` through `files`, at most `timeout` milliseconds (-1: as long
// as it takes): whether one of their `events` came (in `revents`). False also when a
// signal cut the wait short (EINTR), so that the caller works out what is left of its
// time. `name` names the descriptors in the error.
std::expected<bool, Error> poll(FileSystem& files, std::span<pollfd> descriptors, int timeout, const std::string& name);

// fcntl(2) of `fd` through `files` with an integer argument (F_GETFL, F_SETFL,
// F_SETPIPE_SZ ...): what it returns. `name` names the file in the error.
std::expected<int, Error> fcntl(FileSystem& files, int fd, int command, int argument, const std::string& name);

// Clears O_NONBLOCK of `fd`'s open file description (fcntl(2) F_GETFL, then F_SETFL
// when it is set). `name` names the file in the error.
std::expected<void, Error> makeBlocking(FileSystem& files, int fd, const std::string& name);

// lseek(2) of `fd` through `files`: the offset it moved to (for SEEK_DATA and
// SEEK_HOLE, where the next data or hole begins; ENXIO: none past `offset`). `name`
// names the file in the error.
std::expected<off_t, Error> lseek(FileSystem& files, int fd, off_t offset, int whence, const std::string& name);

// ftruncate(2) of `fd` to `size` through `files`. `name` names the file in the error.
std::expected<void, Error> ftruncate(FileSystem& files, int fd, off_t size, const std::string& name);

}  // namespace zarvo::system
