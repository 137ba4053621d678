#include "io/file_data_source.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/file_system.h"
#include "base/size_in_words.h"
#include "base/system.h"
#include "io/file_io.h"
#include "io/large_buffer.h"

namespace zarvo {
namespace {

// Large enough that a copy costs few system calls, small enough that a copy of any
// size stays within a few MiB of memory.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kBufferSize = std::size_t{256} << 10;
// What one copy_file_range(2) or splice(2) call is asked for; the kernel copies without
// a buffer of ours.
constexpr std::size_t kKernelChunk = std::size_t{64} << 20;
// The unit of stat(2)'s st_blocks: 512 bytes on Linux, whatever the file system's block.
constexpr off_t kBlockUnit = 512;

// Files whose reported size says nothing about what they yield: /proc reports 0, /sys
// a page, whatever they hold. Only a file that reports one of those sizes is looked at.
// One whose file system cannot be told is taken at its word.
bool isPseudoFileSystem(FileSystem& files, int fd, off_t reportedSize, const std::string& name) {
  if (reportedSize != 0 && reportedSize != 4096) return false;
  std::expected<struct statfs, Error> fileSystem = system::fstatfs(files, fd, name);
  if (!fileSystem) return false;
  switch (static_cast<unsigned long>(fileSystem->f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC: return true;
    default: return false;
  }
}

// Whether the regular file open on `fd` lies on one of the file systems that keep a
// file on this machine's own disks or in its memory (`FileDataSource::onThisMachinesStorage`).
// Only those named here, and only when it can be told: any other may wait on a server.
bool isOnThisMachinesStorage(FileSystem& files, int fd, const struct stat& status, const std::string& name) {
  if (!S_ISREG(status.st_mode)) return false;
  std::expected<struct statfs, Error> fileSystem = system::fstatfs(files, fd, name);
  if (!fileSystem) return false;
  switch (static_cast<unsigned long>(fileSystem->f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well.
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:  // A container's root, over the machine's own.
    case SQUASHFS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC: return true;
    default: return false;
  }
}

// Waits until `fd` has bytes to read or its writer has gone, at most until `deadline`.
// A FIFO that no writer has opened yet waits here (read(2) would report its end at once).
std::expected<void, Error> waitReadable(FileSystem& files, int fd, const std::string& name,
                                        const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  pollfd descriptor{fd, POLLIN, 0};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    std::expected<bool, Error> ready = system::poll(files, {&descriptor, 1}, timeout, name);
    if (!ready) return std::unexpected(ready.error());
    if (*ready) return {};
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return std::unexpected(Error(name, "gave no bytes before the time-out", ETIMEDOUT));
    }
  }
}

Error truncated(const std::string& name, std::uint64_t yielded, std::uint64_t had) {
  return Error(name, "was truncated while it was shared (it yielded " + std::to_string(yielded) + " of its " +
                         std::to_string(had) + " bytes)");
}

Error overStreamLimit(const std::string& name, std::uint64_t limit) {
  return Error(name, "yields more than " + sizeInWords(limit) + ", the most read from an input of unknown size", EFBIG);
}

Error overMemoryBudget(const std::string& name, const MemoryBudget& budget) {
  return Error(name, "is more than " + budget.described(), EFBIG);
}

// The buffer that copies by reading and writing go through, one for each thread, made
// on its first such copy and kept until the thread ends: a share of many small files
// copies each of them through it.
char* copyBuffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buffer.get();
}

}  // namespace

bool MemoryBudget::take(std::uint64_t bytes) {
  std::uint64_t left = left_.load(std::memory_order_relaxed);
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

std::string MemoryBudget::described() const { return "the " + sizeInWords(limit_) + " " + purpose_; }

// One opened input, ready to be read from where it stands.
struct FileDataSource::Input {
  FileDescriptor owned;  // When opened for this read.
  int fd = -1;
  // The bytes a regular file held when it was opened, from where it is read; none when
  // its size is not known in advance.
  std::optional<std::uint64_t> expected;
  // For a regular file of known size, its size and modification time when it was
  // opened: a file written to while it is read gives a copy that is no state it ever
  // had, whatever its length.
  struct stat atOpen {};
  bool pollFirst = false;  // Pipes, terminals, devices: wait for bytes before reading.
  bool pipe = false;       // splice(2) can take from it.
  bool holes = false;      // A regular file with fewer blocks on disk than its size takes.
};

namespace {

// Whether the regular file read from `fd`, which was `atOpen` when it was opened, was
// changed while it was read (written to, truncated and filled again), found once the
// read is over; none when it was not.
std::optional<Error> changedWhileRead(FileSystem& files, int fd, const struct stat& atOpen, const std::string& name) {
  std::expected<struct stat, Error> now = system::fstat(files, fd, name);
  if (!now) return now.error();
  bool same = now->st_size == atOpen.st_size && now->st_mtim.tv_sec == atOpen.st_mtim.tv_sec &&
              now->st_mtim.tv_nsec == atOpen.st_mtim.tv_nsec;
  if (same) return std::nullopt;
  return Error(name, "was written to while it was shared, so no copy of it is whole", ESTALE);
}

}  // namespace

FileDataSource::FileDataSource(Passkey, FileSystem& files, std::string name, std::optional<std::filesystem::path> path,
                               FileDescriptor kept, int borrowed, SourceLimits limits, const struct stat& status,
                               bool onThisMachinesStorage)
    : files_(files),
      name_(std::move(name)),
      path_(std::move(path)),
      kept_(std::move(kept)),
      borrowed_(borrowed),
      limits_(std::move(limits)),
      device_(status.st_dev),
      inode_(status.st_ino),
      regularAtOpen_(S_ISREG(status.st_mode)),
      sizeAtOpen_(status.st_size),
      onThisMachinesStorage_(onThisMachinesStorage) {}

std::expected<std::shared_ptr<FileDataSource>, Error> FileDataSource::open(FileSystem& files,
                                                                           const std::filesystem::path& path,
                                                                           SourceLimits limits) {
  const std::string name = path.string();
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  std::expected<FileDescriptor, Error> file =
      system::open(files, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, name);
  if (!file) {
    if (file.error().errorNumber() == ENXIO) {
      std::expected<struct stat, Error> status = system::stat(files, path.c_str(), name);
      if (status && S_ISSOCK(status->st_mode)) {
        return std::unexpected(Error(name, "is a socket, which cannot be read as a file", ENXIO));
      }
    }
    return std::unexpected(file.error());
  }
  std::expected<struct stat, Error> status = system::fstat(files, file->get(), name);
  if (!status) return std::unexpected(status.error());
  if (S_ISDIR(status->st_mode)) return std::unexpected(Error(name, "is a directory", EISDIR));
  bool local = isOnThisMachinesStorage(files, file->get(), *status, name);
  FileDescriptor kept;
  if (S_ISFIFO(status->st_mode)) {
    // Kept open: a writer waiting for its reader has been let through by this open, and
    // would fail if the reader went away again. Left non-blocking where the kernel
    // refuses, it is read all the same: each read that finds nothing waits in poll(2).
    (void)system::makeBlocking(files, file->get(), name);
    kept = std::move(*file);
  }
  std::optional<std::filesystem::path> reopen;
  if (!kept.valid()) reopen = path;
  return std::make_shared<FileDataSource>(Passkey{}, files, name, std::move(reopen), std::move(kept), -1,
                                          std::move(limits), *status, local);
}

std::expected<std::shared_ptr<FileDataSource>, Error> FileDataSource::borrow(FileSystem& files, int fd,
                                                                             std::string name, SourceLimits limits) {
  std::expected<struct stat, Error> status = system::fstat(files, fd, name);
  if (!status) {
    if (status.error().errorNumber() == EBADF) return std::unexpected(Error(name, "is closed", EBADF));
    return std::unexpected(status.error());
  }
  if (S_ISDIR(status->st_mode)) return std::unexpected(Error(name, "is a directory", EISDIR));
  bool local = isOnThisMachinesStorage(files, fd, *status, name);
  return std::make_shared<FileDataSource>(Passkey{}, files, std::move(name), std::nullopt, FileDescriptor(), fd,
                                          std::move(limits), *status, local);
}

std::expected<FileDataSource::Input, Error> FileDataSource::openInput() {
  Input input;
  if (path_) {
    std::expected<FileDescriptor, Error> opened =
        system::open(files_, path_->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, name_);
    if (!opened) return std::unexpected(opened.error());
    input.owned = std::move(*opened);
    input.fd = input.owned.get();
  } else {
    if (consumed_) return std::unexpected(Error(name_, "was read already, and a stream can be read only once"));
    input.fd = kept_.valid() ? kept_.get() : borrowed_;
  }
  std::expected<struct stat, Error> current = system::fstat(files_, input.fd, name_);
  if (!current) return std::unexpected(current.error());
  const struct stat& status = *current;
  if (S_ISDIR(status.st_mode)) return std::unexpected(Error(name_, "is a directory", EISDIR));
  if (S_ISREG(status.st_mode) && !isPseudoFileSystem(files_, input.fd, status.st_size, name_)) {
    if (path_ && regularAtOpen_ && status.st_dev == device_ && status.st_ino == inode_ &&
        status.st_size < sizeAtOpen_) {
      return std::unexpected(
          truncated(name_, static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(sizeAtOpen_)));
    }
    // A file opened here is read from its start; a borrowed one from where it stands
    // (from its start where that cannot be told).
    off_t offset = path_ ? 0 : system::lseek(files_, input.fd, 0, SEEK_CUR, name_).value_or(0);
    input.expected = static_cast<std::uint64_t>(std::max<off_t>(status.st_size - offset, 0));
    input.atOpen = status;
    input.holes = status.st_blocks * kBlockUnit < status.st_size;
  }
  if (path_ && !S_ISREG(status.st_mode)) {
    // Blocking from here on; every wait goes through poll(2) first. A regular file
    // never blocks, whatever its flags; a description left non-blocking where the kernel
    // refuses is read all the same, each read that finds nothing waiting in poll(2).
    (void)system::makeBlocking(files_, input.fd, name_);
  }
  input.pollFirst = S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode);
  input.pipe = S_ISFIFO(status.st_mode);
  // A larger pipe lets the writer run ahead and each splice(2) move more; the kernel may
  // refuse, and the pipe then stays as it is.
  if (input.pipe) (void)system::fcntl(files_, input.fd, F_SETPIPE_SZ, static_cast<int>(kChunk), name_);
  // What is read from a regular file by path can be read again; nothing else can.
  if (!path_ || !S_ISREG(status.st_mode)) {
    if (path_ && consumed_)
      return std::unexpected(Error(name_, "was read already, and a stream can be read only once"));
    consumed_ = true;
  }
  return input;
}

std::expected<std::string, Error> FileDataSource::readAll() {
  std::lock_guard lock(readMutex_);
  auto fail = [this](Error error) -> std::expected<std::string, Error> {
    record({.state = Outcome::State::failed, .error = error});
    return std::unexpected(std::move(error));
  };
  record({.state = Outcome::State::reading});
  std::expected<Input, Error> input = openInput();
  if (!input) return fail(input.error());

  std::string bytes;
  std::uint64_t taken = 0;  // From the memory budget.
  if (input->expected) {
    if (!limits_.memory->take(*input->expected)) return fail(overMemoryBudget(name_, *limits_.memory));
    taken = *input->expected;
    // A byte more than the file holds: the read that finds its end needs room, and
    // growing a string of many MiB for it would copy the whole of it once more.
    reserveLargeBuffer(bytes, static_cast<std::size_t>(*input->expected) + 1);
  }
  for (;;) {
    if (input->pollFirst) {
      if (auto ready = waitReadable(files_, input->fd, name_, limits_.deadline); !ready) return fail(ready.error());
    }
    std::size_t want = kBufferSize;
    // A file of known size is read into place; one more read, into the room left,
    // finds its end (or what it has gained since).
    if (input->expected && bytes.size() < *input->expected) {
      want = std::min<std::uint64_t>(*input->expected - bytes.size(), kChunk);
    } else if (input->expected && bytes.capacity() > bytes.size()) {
      want = std::min(bytes.capacity() - bytes.size(), kBufferSize);
    }
    std::size_t before = bytes.size();
    std::expected<std::size_t, Error> count = 0;
    bytes.resize_and_overwrite(before + want, [&](char* buffer, std::size_t) {
      count = system::read(files_, input->fd, buffer + before, want, name_);
      return before + count.value_or(0);
    });
    if (!count && count.error().errorNumber() == EAGAIN) {
      if (auto ready = waitReadable(files_, input->fd, name_, limits_.deadline); !ready) return fail(ready.error());
      continue;
    }
    if (!count) return fail(count.error());
    if (*count == 0) break;
    if (!input->expected && bytes.size() > limits_.streamLimit)
      return fail(overStreamLimit(name_, limits_.streamLimit));
    if (bytes.size() > taken) {
      if (!limits_.memory->take(bytes.size() - taken)) return fail(overMemoryBudget(name_, *limits_.memory));
      taken = bytes.size();
    }
  }
  if (input->expected && bytes.size() < *input->expected) return fail(truncated(name_, bytes.size(), *input->expected));
  if (input->expected) {
    if (std::optional<Error> changed = changedWhileRead(files_, input->fd, input->atOpen, name_)) {
      return fail(std::move(*changed));
    }
  }
  kept_ = FileDescriptor();
  record({.state = Outcome::State::readIntoMemory, .bytes = bytes.size()});
  return bytes;
}

std::expected<std::uint64_t, Error> FileDataSource::writeTo(const std::filesystem::path& path) {
  std::lock_guard lock(readMutex_);
  Copy copy{.path = path};
  auto fail = [this, &path, &copy](Error error) -> std::expected<std::uint64_t, Error> {
    record({.state = Outcome::State::failed, .bytes = copy.copied, .destination = path, .error = error});
    return std::unexpected(std::move(error));
  };
  record({.state = Outcome::State::reading, .destination = path});
  std::expected<Input, Error> input = openInput();
  if (!input) return fail(input.error());
  // A FIFO whose writer has not come yet leaves no empty file behind if it never does.
  if (input->pollFirst) {
    if (auto ready = waitReadable(files_, input->fd, name_, limits_.deadline); !ready) return fail(ready.error());
  }
  std::expected<FileDescriptor, Error> output = createFile(files_, path);
  if (!output) return fail(output.error());
  copy.in = input->fd;
  copy.out = output->get();
  copy.pollFirst = input->pollFirst;
  copy.limit = input->expected ? UINT64_MAX : limits_.streamLimit;
  // A regular file of known size is copied up to that size, with no read to find its
  // end: a file that grew meanwhile has another size when the copy is checked below,
  // and is a failure as a file written to is.
  if (input->expected) copy.end = *input->expected;

  // The kernel copies a regular file itself and splices a pipe into the file; where the
  // file systems do not allow it, the bytes are read and written from where it stopped.
  // A small file is read and written: for a few KiB the kernel's copy costs more than
  // the copy it saves (measured: a share of 10,000 files of 100 bytes). A large file
  // with holes is copied one data extent at a time, so that its copy has the same holes
  // (copy_file_range(2) writes a hole out as zeros on ext4 and tmpfs).
  const bool large = input->expected && *input->expected >= kBufferSize;
  std::expected<bool, Error> finished = false;
  if (large && input->holes) finished = copyExtents(copy);
  if (finished && !*finished) {
    if (large) {
      finished = copyInKernel(copy, CopyCall::copyFileRange);
    } else if (input->pipe) {
      finished = copyInKernel(copy, CopyCall::splice);
    }
  }
  if (!finished) return fail(finished.error());
  if (!*finished) {
    if (auto copied = copyByReading(copy); !copied) return fail(copied.error());
  }
  if (input->expected && copy.copied < *input->expected) return fail(truncated(name_, copy.copied, *input->expected));
  if (input->expected) {
    if (std::optional<Error> changed = changedWhileRead(files_, input->fd, input->atOpen, name_)) {
      return fail(std::move(*changed));
    }
  }
  if (auto closed = system::close(*output, path.string()); !closed) return fail(closed.error());
  kept_ = FileDescriptor();
  record({.state = Outcome::State::written, .bytes = copy.copied, .destination = path});
  return copy.copied;
}

std::expected<bool, Error> FileDataSource::copyInKernel(Copy& copy, CopyCall call) const {
  for (;;) {
    if (copy.copied >= copy.end) return true;
    if (copy.pollFirst) {
      if (auto ready = waitReadable(files_, copy.in, name_, limits_.deadline); !ready) {
        return std::unexpected(ready.error());
      }
    }
    // One byte past the limit tells an input that is too long from one that is not.
    std::uint64_t room = copy.limit - copy.copied;
    std::size_t want = room >= kKernelChunk ? kKernelChunk : static_cast<std::size_t>(room) + 1;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, copy.end - copy.copied));
    std::expected<std::size_t, Error> count = call == CopyCall::splice
                                                  ? system::splice(files_, copy.in, copy.out, want, name_)
                                                  : system::copyFileRange(files_, copy.in, copy.out, want, name_);
    if (!count) {
      const int error = count.error().errorNumber();
      if (error == EAGAIN) {
        if (auto ready = waitReadable(files_, copy.in, name_, limits_.deadline); !ready) {
          return std::unexpected(ready.error());
        }
        continue;
      }
      if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
          error == ETXTBSY) {
        return false;
      }
      return std::unexpected(copyError(copy, count.error()));
    }
    if (*count == 0) return true;
    copy.copied += *count;
    if (copy.copied > copy.limit) return std::unexpected(overStreamLimit(name_, copy.limit));
  }
}

std::expected<void, Error> FileDataSource::copyByReading(Copy& copy) const {
  char* buffer = copyBuffer();
  for (;;) {
    if (copy.copied >= copy.end) return {};
    if (copy.pollFirst) {
      if (auto ready = waitReadable(files_, copy.in, name_, limits_.deadline); !ready) {
        return std::unexpected(ready.error());
      }
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, copy.end - copy.copied));
    std::expected<std::size_t, Error> count = system::read(files_, copy.in, buffer, want, name_);
    if (!count && count.error().errorNumber() == EAGAIN) {
      if (auto ready = waitReadable(files_, copy.in, name_, limits_.deadline); !ready) {
        return std::unexpected(ready.error());
      }
      continue;
    }
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return {};
    if (copy.copied + *count > copy.limit) {
      return std::unexpected(overStreamLimit(name_, copy.limit));
    }
    if (auto written = system::writeAll(files_, copy.out, {buffer, *count}, copy.path.string()); !written) {
      return std::unexpected(written.error());
    }
    copy.copied += *count;
  }
}

std::expected<bool, Error> FileDataSource::copyExtents(Copy& copy) const {
  // Offsets in the input; the copy's are the same, less where the input was read from.
  std::expected<off_t, Error> begun = system::lseek(files_, copy.in, 0, SEEK_CUR, name_);
  if (!begun) return false;  // Copied whole, as where the extents cannot be told.
  const off_t start = *begun;
  off_t end = start;  // Of the input, once its last data extent has been copied.
  for (off_t position = start;;) {
    // The size taken before the extent is looked for: should the file grow after that,
    // the look finds the new bytes, and they are copied too.
    std::expected<struct stat, Error> status = system::fstat(files_, copy.in, name_);
    if (!status) return std::unexpected(status.error());
    std::expected<off_t, Error> data = system::lseek(files_, copy.in, position, SEEK_DATA, name_);
    if (!data && data.error().errorNumber() == ENXIO) {  // No data from `position` to the end.
      end = std::max(status->st_size, start);
      break;
    }
    if (!data) {
      // A file system that cannot tell its extents: copied whole from the start.
      if (position == start) return false;
      return std::unexpected(data.error());
    }
    std::expected<off_t, Error> hole = system::lseek(files_, copy.in, *data, SEEK_HOLE, name_);
    if (!hole) return std::unexpected(hole.error());
    if (auto at = system::lseek(files_, copy.in, *data, SEEK_SET, name_); !at) return std::unexpected(at.error());
    if (auto at = system::lseek(files_, copy.out, *data - start, SEEK_SET, copy.path.string()); !at) {
      return std::unexpected(at.error());
    }
    copy.copied = static_cast<std::uint64_t>(*data - start);
    copy.end = static_cast<std::uint64_t>(*hole - start);
    std::expected<bool, Error> finished = copyInKernel(copy, CopyCall::copyFileRange);
    if (!finished) return std::unexpected(finished.error());
    if (!*finished) {
      if (auto copied = copyByReading(copy); !copied) return std::unexpected(copied.error());
    }
    position = start + static_cast<off_t>(copy.copied);
    if (position < *hole) {  // The file ended inside the extent: it shrank while it was copied.
      end = position;
      break;
    }
  }
  copy.end = UINT64_MAX;
  // The holes at the end, which no write reaches, and the copy's size the input's.
  if (auto sized = system::ftruncate(files_, copy.out, end - start, copy.path.string()); !sized) {
    return std::unexpected(sized.error());
  }
  copy.copied = static_cast<std::uint64_t>(end - start);
  return true;
}

Error FileDataSource::copyError(const Copy& copy, const Error& error) const {
  // The kernel's copy does not say which side failed; these can only be the file's.
  const int number = error.errorNumber();
  bool writeSide = number == ENOSPC || number == EFBIG || number == EDQUOT;
  return error.named(writeSide ? copy.path.string() : name_);
}

FileDataSource::Outcome FileDataSource::outcome() const {
  std::lock_guard lock(outcomeMutex_);
  return outcome_;
}

void FileDataSource::record(Outcome outcome) {
  std::lock_guard lock(outcomeMutex_);
  outcome_ = std::move(outcome);
}

}  // namespace zarvo
