// `FileDataSource`: the bytes of a file, a pipe or a device, as a `DataSource`.
//
// Opening never blocks: a FIFO is opened without waiting for a writer, and a read
// waits for its bytes with poll(2), so whoever runs it can give up at a deadline.
// A regular file is read to its end whatever size it reports (files in /proc report 0),
// into memory in place, and is copied by the kernel where it can (copy_file_range); a
// large file with holes is copied a data extent at a time, so that the copy keeps the
// holes and allocates what the file does. A regular file that yields fewer bytes than
// it had is a failure ("truncated"), never a shorter copy. An input whose size is not
// known in advance (a pipe, a terminal, a device, a file of /proc or /sys) is read up
// to `SourceLimits::streamLimit` bytes; past that it fails. Reads into memory take from
// a `MemoryBudget` that several sources may share.
//
// A regular file is opened again for each read, so that many sources hold no
// descriptor until their bytes are needed; a FIFO stays open from `open` on, since
// closing it would break a writer that is waiting for its reader; anything else that is
// not seekable can be read once, and fails a second read.
//
// Every member is safe from any thread; reads of one source are serialised.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "io/data_source.h"

namespace zarvo {

// Bytes that reads into memory may take, in all, for every source that shares it.
class MemoryBudget {
 public:
  // `purpose` finishes the sentence "more than the 128 MiB ..." in errors, e.g. "that
  // texts and links may take in all".
  MemoryBudget(std::uint64_t bytes, std::string purpose) : limit_(bytes), purpose_(std::move(purpose)), left_(bytes) {}

  // Takes `bytes` from what is left; false, taking nothing, when not that much is left.
  bool take(std::uint64_t bytes);
  std::uint64_t limit() const { return limit_; }
  const std::string& purpose() const { return purpose_; }
  // "the 128 MiB that texts and links may take in all", for what passes it.
  std::string described() const;

 private:
  const std::uint64_t limit_;
  const std::string purpose_;
  std::atomic<std::uint64_t> left_;
};

struct SourceLimits {
  // 4 GiB: the most bytes read from an input whose size is not known in advance.
  static constexpr std::uint64_t kDefaultStreamLimit = std::uint64_t{4} << 30;
  // 128 MiB: what texts and links read into memory may take in all.
  static constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{128} << 20;

  std::uint64_t streamLimit = kDefaultStreamLimit;
  std::shared_ptr<MemoryBudget> memory =
      std::make_shared<MemoryBudget>(kDefaultMemoryBudget, "that texts and links may take in all");
  // When to stop waiting for bytes that do not come (a FIFO without a writer, a silent
  // pipe); none waits as long as it takes.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
};

class FileDataSource final : public DataSource {
 public:
  // What has become of a source's bytes so far.
  struct Outcome {
    enum class State { unread, reading, readIntoMemory, written, failed };
    State state = State::unread;
    std::uint64_t bytes = 0;              // Read or written (for a failed write: so far).
    std::filesystem::path destination{};  // Of `writeTo`, also when it failed.
    std::optional<Error> error{};         // For `failed`: what went wrong.
  };

  // Opens `path` now, without blocking, to check that it can be read: it must exist,
  // be readable and not be a directory. The error names `path`. Every call the source
  // makes, from this open to its last read and the copies it writes, goes through
  // `files`, which must outlive it.
  static std::expected<std::shared_ptr<FileDataSource>, Error> open(FileSystem& files,
                                                                    const std::filesystem::path& path,
                                                                    SourceLimits limits);

  // A descriptor the process already has (standard input), read from its current
  // offset and never closed, through `files` as `open`'s. `name` names it in errors.
  static std::expected<std::shared_ptr<FileDataSource>, Error> borrow(FileSystem& files, int fd, std::string name,
                                                                      SourceLimits limits);

  std::expected<std::string, Error> readAll() override;
  std::expected<std::uint64_t, Error> writeTo(const std::filesystem::path& path) override;

  Outcome outcome() const;

  // The file this source reads, as `open` or `borrow` found it, to tell two names of
  // one file apart.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // Whether each read gets the whole file (a regular file) rather than what is left of
  // a stream (a pipe, a FIFO, a device), which two readers would split between them.
  bool readsWholeEachTime() const { return regularAtOpen_; }
  // The size of a regular file when it was opened (what a read is expected to get);
  // none for a stream.
  std::optional<std::uint64_t> sizeAtOpen() const {
    return regularAtOpen_ ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(sizeAtOpen_)) : std::nullopt;
  }
  // Whether a regular file lay, when it was opened, on a file system that this machine
  // keeps itself (its disks, its memory), whose reads wait on no server and no other
  // process: not NFS, SMB or FUSE (sshfs), whose server may hold a read for as long as
  // it likes, nor /proc or /sys, where a read may wait for what comes (/proc/kmsg).
  // False for a stream, and for a file system not known here.
  bool onThisMachinesStorage() const { return onThisMachinesStorage_; }
  // The path each read opens again (a regular file or a device given by its name), which
  // a sandbox must let the process read; none for what is read from the descriptor
  // opened first (a FIFO, standard input).
  const std::optional<std::filesystem::path>& reopenedPath() const { return path_; }
  const std::string& name() const { return name_; }

  struct Passkey {};
  FileDataSource(Passkey, FileSystem& files, std::string name, std::optional<std::filesystem::path> path,
                 FileDescriptor kept, int borrowed, SourceLimits limits, const struct stat& status,
                 bool onThisMachinesStorage);

 private:
  struct Input;
  // One copy into a file under way.
  struct Copy {
    std::filesystem::path path;
    int in = -1;
    int out = -1;
    bool pollFirst = false;
    std::uint64_t limit = 0;
    std::uint64_t copied = 0;
    // Where this part of the copy ends (a data extent's end): no more is asked for.
    std::uint64_t end = UINT64_MAX;
  };
  enum class CopyCall { copyFileRange, splice };

  std::expected<Input, Error> openInput();
  // True when the kernel copied to the end; false, having copied nothing more, when it
  // cannot copy between these files.
  std::expected<bool, Error> copyInKernel(Copy& copy, CopyCall call) const;
  std::expected<void, Error> copyByReading(Copy& copy) const;
  // Copies a file with holes one data extent at a time (SEEK_DATA, SEEK_HOLE), leaving
  // the holes unwritten, and gives the copy the input's size. False, having copied
  // nothing, where the file system cannot tell its extents.
  std::expected<bool, Error> copyExtents(Copy& copy) const;
  Error copyError(const Copy& copy, const Error& error) const;
  void record(Outcome outcome);

  FileSystem& files_;
  const std::string name_;
  // Reopened for each read when set; otherwise `kept_` or `borrowed_` is read.
  const std::optional<std::filesystem::path> path_;
  FileDescriptor kept_;
  const int borrowed_ = -1;
  const SourceLimits limits_;
  const dev_t device_;
  const ino_t inode_;
  const bool regularAtOpen_;
  const off_t sizeAtOpen_;
  const bool onThisMachinesStorage_;

  std::mutex readMutex_;  // Serialises reads; guards `consumed_`.
  bool consumed_ = false;
  mutable std::mutex outcomeMutex_;  // Guards `outcome_`.
  Outcome outcome_;
};

}  // namespace zarvo
