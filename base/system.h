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
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"

namespace zarvo::system {

// read(2) of at most `size` bytes into `buffer` through `files`: how many were read, 0
// at the end of the input. `name` names the input in the error.
std::expected<std::size_t, Error> read(FileSystem& files, int fd, void* buffer, std::size_t size,
                                       const std::string& name);
std::expected<std::size_t, Error> read(int fd, void* buffer, std::size_t size, const std::string& name);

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

// fstatfs(2) of `fd` through `files`: what it tells of the file system the file lies
// on. `name` names the file in the error.
std::expected<struct statfs, Error> fstatfs(FileSystem& files, int fd, const std::string& name);

// poll(2) of one descriptor through `files`, at most `timeout` milliseconds (-1: as long
// as it takes): whether one of `descriptor.events` came (in `revents`). False also when
// a signal cut the wait short (EINTR), so that the caller works out what is left of its
// time. `name` names the descriptor in the error.
std::expected<bool, Error> poll(FileSystem& files, pollfd& descriptor, int timeout, const std::string& name);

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
