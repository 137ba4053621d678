// The file operations the Linux layer is built on: creating the share directory and
// the files in it, and writing bytes into them. Everything the layer writes goes
// through here, so that modes, close-on-exec and short writes are handled in one place.
//
// Directories are created 0700 and files 0600, whatever the umask: a share holds the
// user's private bytes, and the receiving side refuses a file that others could have
// written. Every descriptor is opened close-on-exec, so no program that the process
// starts inherits one. Every call goes through the `FileSystem` given
// (base/file_system.h), which a test fails a call of; descriptors returned close
// through it too, so it must outlive them. All functions are safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"

namespace zarvo {

// Creates `path` and every missing parent, each with mode 0700 whatever the umask, and
// each only inside a directory of this user's own or a sticky one (own_directory.h): a
// home that belongs to another user (root's HOME pointing at a user's, say) gets no
// directory of this user's. Success when `path` is, once the call returns, a directory
// of this user's own, also when it was there before (its mode is then left as it is) or
// another creation raced this one. Fails, saying what stands in the way and why, when
// something else is there, the place is not this user's, or the kernel refuses; parents
// made on the way stay. `made`, when given, gets each directory this call made, top
// first, also when it fails after making some.
std::expected<void, Error> createDirectories(FileSystem& files, const std::filesystem::path& path,
                                             std::vector<std::filesystem::path>* made = nullptr);

// What `createDirectories(path)` would find in its way, found without making anything:
// the same checks, and for the first directory that would be made, whether its parent
// takes one (access(2) with the effective ids: EACCES, EROFS). Success when nothing in
// the way was found.
std::expected<void, Error> checkDirectoriesCanBeMade(FileSystem& files, const std::filesystem::path& path);

// Whether a new file can be written in `directory`, found by making one that nobody
// sees (O_TMPFILE, gone at close) and writing a byte into it: the error of the step that
// failed (ENOSPC, EROFS, EDQUOT ...), or success when both worked or the file system
// cannot tell this way.
std::expected<void, Error> checkFileCanBeWritten(FileSystem& files, const std::filesystem::path& directory);

// Creates `path` for writing (or truncates what is there), with mode 0600 whatever the
// umask.
std::expected<FileDescriptor, Error> createFile(FileSystem& files, const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, resuming after short writes and interruptions.
// `path` only names the file in the error.
std::expected<void, Error> writeAll(FileSystem& files, int fd, std::string_view bytes,
                                    const std::filesystem::path& path);

// How long a write waits for a reader to take more once its deadline has passed.
inline constexpr std::chrono::seconds kPatienceAfterDeadline{1};

// Writes all of `bytes` to `fd` as `writeAll` does, without waiting on a reader that
// stopped reading: a pipe, FIFO, terminal or socket is written without blocking, and
// each wait for the reader to take more lasts until `deadline` and `patience` (a
// second) past it. A reader that keeps reading gets every byte; one that stalls ends the
// write with ETIMEDOUT. A regular file never waits. A description that is non-blocking
// already (`fd` opened so, or `nonBlocking`, one made by `nonBlockingDescriptionOf`) is
// written as it is; otherwise one of its own is made for the write (through /proc, so
// that the flags of the one it shares, a shell's terminal say, stay as they are), where
// the process may still open /proc/self/fd (not in a sandbox). A wait also ends, with
// ECANCELED and the rest unwritten, once `wakeOn` (when given) has something to read: a
// signal to stop that comes while the write waits is then taken at once.
std::expected<void, Error> writeAllBefore(FileSystem& files, int fd, std::string_view bytes,
                                          const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline, int nonBlocking = -1,
                                          std::chrono::steady_clock::duration patience = kPatienceAfterDeadline,
                                          int wakeOn = -1);

// A non-blocking description of its own of what `fd` writes to, for `writeAllBefore`:
// made once, while the process may still open /proc/self/fd (before a sandbox); none for
// a regular file, a block device or a socket, which need none, or where there is no
// /proc.
std::optional<FileDescriptor> nonBlockingDescriptionOf(FileSystem& files, int fd);

// Whether `path` can be opened for reading, found without reading it and without
// waiting: a FIFO is only checked for permission (opening it would let a waiting writer
// through), a socket is refused (it cannot be read as a file).
std::expected<void, Error> checkReadable(FileSystem& files, const std::filesystem::path& path);

// Reads from `fd` until it has `size` bytes or meets the end of its input, resuming
// after short reads and interruptions, and never reads past `size`: the bytes read,
// fewer than `size` only at the end. `path` only names the input in the error.
std::expected<std::string, Error> readUpTo(FileSystem& files, int fd, std::size_t size,
                                           const std::filesystem::path& path);

// Reads a whole file of the process's own (a bundle's property list, say), blocking.
// Fails for a file larger than `limit`.
std::expected<std::string, Error> readFile(FileSystem& files, const std::filesystem::path& path, std::size_t limit);

// Reads a whole regular file named by outside input (a manifest given back, say) as
// `readFile` does, but opened without following a symbolic link in its last component
// and without waiting: anything but a regular file (a FIFO, a device, a socket, a
// directory, a link) is refused (ELOOP, or ENXIO naming what it is) before a byte is read.
std::expected<std::string, Error> readRegularFile(FileSystem& files, const std::filesystem::path& path,
                                                  std::size_t limit);

// Creates `path` (as `createFile` does), has `write` write into it (given its
// descriptor: how many bytes it wrote, or why not) and closes it, reporting a failure of
// any of the three. Whatever was written before a failure stays, and is named by
// `filesLeftUnfinished`.
std::expected<std::uint64_t, Error> writeNewFile(
    FileSystem& files, const std::filesystem::path& path,
    const std::function<std::expected<std::uint64_t, Error>(int fd)>& write);

// `writeNewFile` of `bytes`.
std::expected<void, Error> writeFile(FileSystem& files, const std::filesystem::path& path, std::string_view bytes);

// Each file that `writeNewFile` created in this process and could not write whole (on
// a full disk, an empty one), in the order made: nothing here removes a file, so the
// command names what a failed run left. Any thread.
std::vector<std::filesystem::path> filesLeftUnfinished();

}  // namespace zarvo
