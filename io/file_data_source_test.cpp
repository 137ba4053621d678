// `FileDataSource`: the exact bytes of regular files of every size, of files whose size
// says nothing (/proc, /sys), of FIFOs whose writer is late, slow or never comes, and of
// descriptors read from where they stand; the stream limit and the shared memory
// budget; a file that shrank since it was opened, also while it was copied; a file read
// into memory in place, its end found without a copy; sparse files copied with their
// holes; and what each read leaves behind.
#include "io/file_data_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "testing/file_fixtures.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::binaryBytes;
using testing::modeOf;
using State = FileDataSource::Outcome::State;

class FileDataSourceTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = directory / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::shared_ptr<FileDataSource> open(const fs::path& path, SourceLimits limits = {},
                                       FileSystem& files = FileSystem::kernel()) {
    auto source = FileDataSource::open(files, path, std::move(limits));
    EXPECT_TRUE(source) << source.error().message();
    return source ? *source : nullptr;
  }

  fs::path fifo(const std::string& name) {
    fs::path path = directory / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

TEST_F(FileDataSourceTest, RegularFilesGiveTheirExactBytesIntoMemoryAndIntoAFile) {
  // Below 256 KiB a copy reads and writes, from there on the kernel copies.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                             (std::size_t{256} << 10) - 1, std::size_t{256} << 10, (std::size_t{1} << 20) + 13}) {
    SCOPED_TRACE(length);
    std::string bytes = binaryBytes(length);
    auto source = open(write("file", bytes));
    ASSERT_TRUE(source);
    std::expected<std::string, Error> read = source->readAll();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(*read == bytes);
    EXPECT_EQ(source->outcome().state, State::readIntoMemory);
    std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, length);
    EXPECT_TRUE(testing::readFile(directory / "copy") == bytes) << "a regular file can be read again";
    FileDataSource::Outcome outcome = source->outcome();
    EXPECT_EQ(outcome.state, State::written);
    EXPECT_EQ(outcome.bytes, length);
    EXPECT_EQ(outcome.destination, directory / "copy");
  }
}

// Removes a file that a test made outside its temporary directory when the test ends,
// however it ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST_F(FileDataSourceTest, AFileOnAnotherFileSystemIsCopiedByReadingAndWriting) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm to hold a file on another file system";
  RemovedAtEnd file(fs::path("/dev/shm") / ("zarvo-source-test-" + std::to_string(::getpid())));
  std::ofstream(file.path(), std::ios::binary) << binaryBytes(300000);
  auto source = open(file.path());
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->writeTo(directory / "copy"));
  EXPECT_TRUE(testing::readFile(directory / "copy") == binaryBytes(300000));
}

TEST_F(FileDataSourceTest, FilesWhoseSizeSaysNothingAreReadToTheirEnd) {
  // /proc reports a size of 0 and /sys of a page, whatever they hold.
  for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(path);
    if (!fs::exists(path)) continue;
    std::string expected = testing::readFile(path);
    ASSERT_FALSE(expected.empty());
    auto source = open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->readAll().value_or("(failed)"), expected);
    ASSERT_TRUE(source->writeTo(directory / "copy"));
    EXPECT_EQ(testing::readFile(directory / "copy"), expected);
  }
}

TEST_F(FileDataSourceTest, AFIFOWaitsForItsWriterAndIsReadToItsEnd) {
  std::string bytes = binaryBytes(300000);  // More than a pipe holds at once.
  for (bool intoMemory : {true, false}) {
    SCOPED_TRACE(intoMemory);
    fs::path path = fifo(intoMemory ? "memory" : "file");
    auto source = open(path);  // No writer yet: opening does not wait.
    ASSERT_TRUE(source);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ofstream(path, std::ios::binary) << bytes;
    });
    std::string got;
    if (intoMemory) {
      got = source->readAll().value_or("(failed)");
    } else {
      EXPECT_TRUE(source->writeTo(directory / "copy"));
      got = testing::readFile(directory / "copy");
    }
    writer.join();
    EXPECT_TRUE(got == bytes) << got.size() << " bytes";
    std::expected<std::string, Error> again = source->readAll();
    ASSERT_FALSE(again) << "a stream read twice would give nothing the second time";
    EXPECT_NE(again.error().why().find("read only once"), std::string::npos) << again.error().message();
  }
}

TEST_F(FileDataSourceTest, AFIFOWithoutAWriterGivesUpAtTheDeadlineAndLeavesNoFile) {
  fs::path path = fifo("silent");
  SourceLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  auto source = open(path, limits);
  ASSERT_TRUE(source);
  std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().errorNumber(), ETIMEDOUT);
  EXPECT_NE(written.error().message().find(path.string()), std::string::npos) << written.error().message();
  EXPECT_FALSE(fs::exists(directory / "copy"));
  EXPECT_EQ(source->outcome().state, State::failed);
}

TEST_F(FileDataSourceTest, AnInputOfUnknownSizeIsReadUpToTheStreamLimit) {
  struct Case {
    const char* name;
    std::size_t length;
    bool fits;
  };
  const Case cases[] = {{"at the limit", 100000, true}, {"one byte more", 100001, false}};
  for (const Case& c : cases) {
    for (bool intoMemory : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (intoMemory ? ", into memory" : ", into a file"));
      fs::path path = fifo(std::string(c.name) + (intoMemory ? "-m" : "-f"));
      auto source = open(path, {.streamLimit = 100000});
      ASSERT_TRUE(source);
      std::thread writer([&] { std::ofstream(path, std::ios::binary) << std::string(c.length, 'x'); });
      bool ok = intoMemory ? source->readAll().has_value() : source->writeTo(directory / "copy").has_value();
      writer.join();
      EXPECT_EQ(ok, c.fits);
      if (!c.fits) {
        std::optional<Error> error = source->outcome().error;
        ASSERT_TRUE(error);
        EXPECT_NE(error->why().find("more than 100000 bytes"), std::string::npos);
      }
    }
  }
  // A device that never ends stops at the limit too.
  auto zero = open("/dev/zero", {.streamLimit = 1 << 20});
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->writeTo(directory / "zeros"));
  EXPECT_LE(fs::file_size(directory / "zeros"), std::uintmax_t{1} << 20);
}

TEST_F(FileDataSourceTest, ReadsIntoMemoryShareOneBudget) {
  auto budget = std::make_shared<MemoryBudget>(10, "that these may take");
  auto first = open(write("first", "123456"), {.memory = budget});
  ASSERT_TRUE(first);
  auto second = open(write("second", "123456"), {.memory = budget});
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->readAll());
  std::expected<std::string, Error> over = second->readAll();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            (directory / "second").string() + ": is more than the 10 bytes that these may take");
  EXPECT_TRUE(second->writeTo(directory / "copy")) << "a copy into a file takes nothing from the budget";
}

TEST_F(FileDataSourceTest, AFileThatShrankSinceItWasOpenedIsAFailureNeverAShorterCopy) {
  fs::path path = write("shrinking", binaryBytes(10000));
  auto source = open(path);
  ASSERT_TRUE(source);
  fs::resize_file(path, 100);
  std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().why().find("truncated"), std::string::npos) << written.error().message();
  EXPECT_FALSE(source->readAll());
  // Grown instead, it is read whole.
  std::ofstream(path, std::ios::binary) << binaryBytes(20000);
  EXPECT_EQ(source->readAll().value_or("").size(), 20000u);
}

// Changes the file at `path` as `change` says just before the first read(2).
class ChangingFileSystem final : public FileSystem {
 public:
  ChangingFileSystem(fs::path path, std::function<void(const fs::path&)> change)
      : path_(std::move(path)), change_(std::move(change)) {}
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    std::call_once(changed_, [this] { change_(path_); });
    return FileSystem::read(fd, buffer, size);
  }

 private:
  const fs::path path_;
  const std::function<void(const fs::path&)> change_;
  std::once_flag changed_;
};

// A small file is copied by reading it up to the size it had when the copy began; one
// that has grown or shrunk by then is a failure, never a copy of some other length.
TEST_F(FileDataSourceTest, AFileThatChangesWhileItIsCopiedByReadingIsAFailure) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* why;
  };
  const Case cases[] = {
      {"grown", [](const fs::path& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; },
       "written to while it was shared"},
      {"shrunk", [](const fs::path& path) { fs::resize_file(path, 10); }, "truncated"},
      {"emptied", [](const fs::path& path) { fs::resize_file(path, 0); }, "truncated"},
      // Its size and its second of modification as they were: only the nanoseconds tell.
      {"rewritten in place within the same second",
       [](const fs::path& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << std::string(1000, 'x');
         timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, before.st_mtim};
         times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1'000'000'000;
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "written to while it was shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = write("changing", binaryBytes(1000));
    ChangingFileSystem changing(path, c.change);
    auto source = open(path, {}, changing);
    std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().why().find(c.why), std::string::npos) << written.error().message();
    EXPECT_EQ(source->outcome().state, State::failed);
  }
}

TEST_F(FileDataSourceTest, ABorrowedDescriptorIsReadFromWhereItStands) {
  fs::path path = write("standard input", "skip:the rest");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  auto source = FileDataSource::borrow(FileSystem::kernel(), fd, "standard input", {});
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)->readAll().value_or("(failed)"), "the rest");
  EXPECT_FALSE((*source)->readAll()) << "a borrowed descriptor is read once";
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "and never closed";
  ::close(fd);
  std::expected<std::shared_ptr<FileDataSource>, Error> closed =
      FileDataSource::borrow(FileSystem::kernel(), fd, "standard input", {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "standard input: is closed");
}

TEST_F(FileDataSourceTest, WhatCannotBeReadIsRefusedWhenItIsOpened) {
  fs::create_directory(directory / "a directory");
  fs::path socketPath = directory / "socket";
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    fs::path path;
    const char* why;
  };
  const Case cases[] = {
      {directory / "missing", "No such file or directory"},
      {directory / "a directory", "is a directory"},
      {socketPath, "is a socket"},
      {write("plain", "x") / "under a file", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::expected<std::shared_ptr<FileDataSource>, Error> source =
        FileDataSource::open(FileSystem::kernel(), c.path, {});
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().what(), c.path.string());
    EXPECT_NE(source.error().why().find(c.why), std::string::npos) << source.error().why();
  }
  ::close(listening);
}

TEST_F(FileDataSourceTest, AFailedWriteNamesTheFileAndKeepsWhatItWrote) {
  auto source = open(write("source", "bytes"));
  ASSERT_TRUE(source);
  std::expected<std::uint64_t, Error> written = source->writeTo(directory / "missing" / "copy");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().what(), (directory / "missing" / "copy").string());
  FileDataSource::Outcome outcome = source->outcome();
  EXPECT_EQ(outcome.state, State::failed);
  EXPECT_EQ(outcome.destination, directory / "missing" / "copy");
}

// Records where each read lands and what it gave.
class ReadRecorder final : public FileSystem {
 public:
  struct Read {
    const char* at;
    ssize_t count;
  };

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    ssize_t count = FileSystem::read(fd, buffer, size);
    std::lock_guard lock(mutex);
    reads.push_back({static_cast<const char*>(buffer), count});
    return count;
  }

  std::mutex mutex;
  std::vector<Read> reads;
};

TEST_F(FileDataSourceTest, AFileOfKnownSizeIsReadIntoPlaceAndItsEndFoundWithoutACopy) {
  for (std::size_t length :
       {std::size_t{16}, std::size_t{4096}, std::size_t{1} << 20, (std::size_t{1} << 20) + 13, std::size_t{3} << 20}) {
    SCOPED_TRACE(length);
    const std::string bytes = binaryBytes(length);
    auto recorder = std::make_shared<ReadRecorder>();
    auto source = open(write("file", bytes), {}, *recorder);
    std::expected<std::string, Error> read = source->readAll();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(*read == bytes);
    ASSERT_FALSE(recorder->reads.empty());
    EXPECT_EQ(recorder->reads.back().count, 0) << "the last read finds the end";
    // Every read, the last one included, lands where the one before stopped, in the
    // buffer whose bytes are given back: none of them was moved to make room.
    const char* next = read->data();
    for (const ReadRecorder::Read& each : recorder->reads) {
      EXPECT_EQ(static_cast<const void*>(each.at), static_cast<const void*>(next));
      next += std::max<ssize_t>(each.count, 0);
    }
  }
}

// Whether files in `directory` keep holes: 16 MiB of which only the first 4 KiB were
// written take far less than a MiB on disk.
bool keepsHoles(const fs::path& directory) {
  fs::path probe = directory / "hole probe";
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string page(4096, 'x');
  struct stat status {};
  bool holes = ::pwrite(fd, page.data(), page.size(), 0) == 4096 && ::ftruncate(fd, 16 << 20) == 0 &&
               ::fsync(fd) == 0 && ::fstat(fd, &status) == 0 && status.st_blocks * 512 < (1 << 20);
  ::close(fd);
  fs::remove(probe);
  return holes;
}

// Where a sparse file holds data; the rest is holes.
struct Extent {
  off_t offset;
  std::size_t length;
};

// Makes a file of `size` bytes with data only in `extents`, each a run of recognisable bytes.
void makeSparse(const fs::path& path, off_t size, std::span<const Extent> extents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (const Extent& extent : extents) {
    std::string bytes = binaryBytes(extent.length);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), extent.offset), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

// Whether `copy` holds the bytes of `original` from `offset` on, compared a MiB at a time.
::testing::AssertionResult holdsTheBytesOf(const fs::path& copy, const fs::path& original, std::streamoff offset = 0) {
  std::ifstream a(copy, std::ios::binary), b(original, std::ios::binary);
  b.seekg(offset);
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  for (std::uint64_t at = 0;; at += x.size()) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(a.gcount())) != 0) {
      return ::testing::AssertionFailure() << "they differ in the MiB at " << at;
    }
    if (a.gcount() == 0) return ::testing::AssertionSuccess();
  }
}

std::uint64_t allocated(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// What a copy of a sparse file may allocate: what the input does, and a block of slack
// for each data extent, which may straddle one block more in the copy.
std::uint64_t mostAllocatedBy(const fs::path& input, std::size_t extents) {
  struct stat status {};
  EXPECT_EQ(::stat(input.c_str(), &status), 0);
  return allocated(input) + extents * static_cast<std::uint64_t>(status.st_blksize);
}

constexpr off_t kSparseSize = off_t{256} << 20;
constexpr off_t kMiB = off_t{1} << 20;

TEST_F(FileDataSourceTest, ASparseFileIsCopiedWithItsHolesAndItsSize) {
  if (!keepsHoles(directory)) GTEST_SKIP() << directory << " keeps no holes in its files";
  struct Layout {
    const char* name;
    std::vector<Extent> extents;
    off_t size = kSparseSize;
  };
  const Layout layouts[] = {
      {"data at both ends and in the middle", {{0, 65536}, {100 * kMiB, (1 << 20) + 5}, {kSparseSize - 4096, 4096}}},
      {"holes at both ends", {{kMiB + 100, 10}, {128 * kMiB, 300000}}},
      {"nothing but a hole", {}},
      // As much data as holes: still copied with no more blocks than it has.
      {"half of it data", {{0, kMiB}, {2 * kMiB, kMiB}}, 4 * kMiB},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::path input = directory / "sparse";
    makeSparse(input, layout.size, layout.extents);
    auto source = open(input);
    std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, static_cast<std::uint64_t>(layout.size));
    EXPECT_EQ(source->outcome().bytes, static_cast<std::uint64_t>(layout.size));
    EXPECT_EQ(fs::file_size(directory / "copy"), static_cast<std::uintmax_t>(layout.size));
    EXPECT_LE(allocated(directory / "copy"), mostAllocatedBy(input, layout.extents.size()));
    EXPECT_TRUE(holdsTheBytesOf(directory / "copy", input));
  }
}

TEST_F(FileDataSourceTest, ASparseFileIsCopiedWithItsHolesFromWhereABorrowedDescriptorStands) {
  if (!keepsHoles(directory)) GTEST_SKIP() << directory << " keeps no holes in its files";
  const Extent extents[] = {{0, 4096}, {100 * kMiB, 70000}, {200 * kMiB + 3, 5000}};
  fs::path input = directory / "sparse";
  makeSparse(input, kSparseSize, extents);
  int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const off_t start = 100 * kMiB + 7;  // Inside the second extent.
  ASSERT_EQ(::lseek(fd, start, SEEK_SET), start);
  auto source = FileDataSource::borrow(FileSystem::kernel(), fd, "standard input", {});
  ASSERT_TRUE(source);
  std::expected<std::uint64_t, Error> written = (*source)->writeTo(directory / "copy");
  ::close(fd);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, static_cast<std::uint64_t>(kSparseSize - start));
  EXPECT_LE(allocated(directory / "copy"), mostAllocatedBy(input, std::size(extents)));
  EXPECT_TRUE(holdsTheBytesOf(directory / "copy", input, start));
}

// A file of its own in /dev/shm, another file system than the test's directory, removed
// however the test ends.
class FileDataSourceOnSharedMemoryTest : public FileDataSourceTest {
 protected:
  ~FileDataSourceOnSharedMemoryTest() override {
    std::error_code ignored;
    fs::remove(input, ignored);
  }

  const fs::path input = fs::path("/dev/shm") / ("zarvo-sparse-test-" + std::to_string(::getpid()));
};

TEST_F(FileDataSourceOnSharedMemoryTest, ASparseFileOnAnotherFileSystemIsCopiedWithItsHolesByReading) {
  if (!fs::is_directory("/dev/shm") || !keepsHoles("/dev/shm")) GTEST_SKIP() << "no /dev/shm that keeps holes";
  if (!keepsHoles(directory)) GTEST_SKIP() << directory << " keeps no holes in its files";
  const Extent extents[] = {{5 * kMiB, 300000}, {20 * kMiB, 4096}};
  makeSparse(input, 32 * kMiB, extents);
  auto source = open(input);
  std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, static_cast<std::uint64_t>(32 * kMiB));
  EXPECT_LE(allocated(directory / "copy"), mostAllocatedBy(input, std::size(extents)));
  EXPECT_TRUE(holdsTheBytesOf(directory / "copy", input));
}

// Cuts the file at `path` to `size` bytes before the first copy_file_range(2).
class ShrinkingFileSystem final : public FileSystem {
 public:
  ShrinkingFileSystem(fs::path path, off_t size) : path_(std::move(path)), size_(size) {}
  ssize_t copyFileRange(int in, int out, std::size_t size) override {
    std::call_once(shrunk_, [this] { fs::resize_file(path_, static_cast<std::uintmax_t>(size_)); });
    return FileSystem::copyFileRange(in, out, size);
  }

 private:
  const fs::path path_;
  const off_t size_;
  std::once_flag shrunk_;
};

TEST_F(FileDataSourceTest, ASparseFileThatShrinksWhileItIsCopiedIsAFailureNeverAShorterCopy) {
  if (!keepsHoles(directory)) GTEST_SKIP() << directory << " keeps no holes in its files";
  const Extent extents[] = {{0, 4096}, {10 * kMiB, 4 * kMiB}, {30 * kMiB, 4096}};
  // Cut inside the second extent, and after it, in the hole that follows.
  for (off_t cut : {12 * kMiB, 20 * kMiB}) {
    SCOPED_TRACE(cut);
    fs::path input = directory / "sparse";
    makeSparse(input, 32 * kMiB, extents);
    ShrinkingFileSystem shrinking(input, cut);
    auto source = open(input, {}, shrinking);
    std::expected<std::uint64_t, Error> written = source->writeTo(directory / "copy");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().why().find("truncated"), std::string::npos) << written.error().message();
    EXPECT_EQ(source->outcome().state, State::failed);
  }
}

// Fails the `nth` call (from 1) of one system call with `error`, and makes every other
// call as the kernel does. For lseek(2) and fcntl(2), only calls of `detail` (the
// whence, the command) count.
class FailingCall final : public FileSystem {
 public:
  enum class Call { fstat, fstatfs, read, write, close, poll, fcntl, lseek, ftruncate, copyFileRange, splice };
  FailingCall(Call call, int detail, int nth, int error) : call_(call), detail_(detail), nth_(nth), error_(error) {}

  int fstat(int fd, struct stat* status) override { return fails(Call::fstat, 0) ? -1 : FileSystem::fstat(fd, status); }
  int fstatfs(int fd, struct statfs* status) override {
    return fails(Call::fstatfs, 0) ? -1 : FileSystem::fstatfs(fd, status);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fails(Call::read, 0) ? -1 : FileSystem::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    return fails(Call::write, 0) ? -1 : FileSystem::write(fd, bytes, size);
  }
  int close(int fd) override {
    int closed = FileSystem::close(fd);
    return fails(Call::close, 0) ? -1 : closed;
  }
  ssize_t copyFileRange(int in, int out, std::size_t size) override {
    return fails(Call::copyFileRange, 0) ? -1 : FileSystem::copyFileRange(in, out, size);
  }
  ssize_t splice(int in, int out, std::size_t size) override {
    return fails(Call::splice, 0) ? -1 : FileSystem::splice(in, out, size);
  }
  int poll(pollfd* descriptors, nfds_t count, int timeout) override {
    return fails(Call::poll, 0) ? -1 : FileSystem::poll(descriptors, count, timeout);
  }
  int fcntl(int fd, int command, int argument) override {
    return fails(Call::fcntl, command) ? -1 : FileSystem::fcntl(fd, command, argument);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    return fails(Call::lseek, whence) ? -1 : FileSystem::lseek(fd, offset, whence);
  }
  int ftruncate(int fd, off_t size) override {
    return fails(Call::ftruncate, 0) ? -1 : FileSystem::ftruncate(fd, size);
  }

  bool failed() const { return seen_ >= nth_; }

 private:
  bool fails(Call call, int detail) {
    if (call != call_ || (call_ == Call::fcntl || call_ == Call::lseek ? detail != detail_ : false)) return false;
    if (++seen_ != nth_) return false;
    errno = error_;
    return true;
  }

  const Call call_;
  const int detail_;
  const int nth_;
  const int error_;
  std::atomic<int> seen_ = 0;
};

// Each call of the file system that a source makes once it is open, failed in turn: a
// call whose answer only tunes the copy (the kind of file system, the pipe's size, the
// flags of a description that poll(2) waits on anyway, a kernel's copy that these files
// do not take) leaves the bytes whole; any other fails the copy, naming the input, or
// the copy for what only the copy's side can fail with, and nothing shorter is given.
TEST_F(FileDataSourceTest, EachCallOfTheFileSystemThatFailsGivesTheWholeBytesOrAnErrorNamingTheFile) {
  enum class Input { file, large, fifo, borrowed, sparse };
  using Call = FailingCall::Call;
  struct Case {
    const char* name;
    Call call;
    int detail;
    int nth;
    int error;
    Input input;
    // None: the bytes come whole; else the file the error names ("copy": the copy's)
    // and what it says.
    const char* named = nullptr;
    const char* why = nullptr;
  };
  const Case cases[] = {
      // The first fstat(2) is open's own; the second, the read's; the third, of the copy
      // just made; the fourth, the check that the file was not changed while it was
      // copied.
      {"fstat at the read", Call::fstat, 0, 2, EIO, Input::file, "file", "Input/output error"},
      {"fstat of the copy", Call::fstat, 0, 3, EIO, Input::file, "copy", "Input/output error"},
      {"fstat once the bytes are copied", Call::fstat, 0, 4, EIO, Input::file, "file", "Input/output error"},
      {"read", Call::read, 0, 1, EIO, Input::file, "file", "Input/output error"},
      {"write of the copy", Call::write, 0, 1, ENOSPC, Input::file, "copy", "No space left"},
      // The first close is of the descriptor open made to look at the file.
      {"close of the copy", Call::close, 0, 2, EIO, Input::file, "copy", "Input/output error"},
      {"copy_file_range: no room for the copy", Call::copyFileRange, 0, 1, ENOSPC, Input::large, "copy",
       "No space left"},
      {"copy_file_range: the input unreadable", Call::copyFileRange, 0, 1, EIO, Input::large, "large",
       "Input/output error"},
      {"copy_file_range across file systems: read and written", Call::copyFileRange, 0, 1, EXDEV, Input::large},
      {"splice", Call::splice, 0, 1, EIO, Input::fifo, "fifo", "Input/output error"},
      {"splice refused: read and written", Call::splice, 0, 1, EINVAL, Input::fifo},
      {"fstatfs of a file: taken at its size", Call::fstatfs, 0, 1, EIO, Input::file},
      {"poll of a FIFO", Call::poll, 0, 1, EIO, Input::fifo, "fifo", "Input/output error"},
      {"fcntl F_GETFL of a FIFO: read without blocking", Call::fcntl, F_GETFL, 1, EBADF, Input::fifo},
      {"fcntl F_SETFL of a FIFO: read without blocking", Call::fcntl, F_SETFL, 1, EPERM, Input::fifo},
      {"fcntl F_SETPIPE_SZ: the pipe as it is", Call::fcntl, F_SETPIPE_SZ, 1, EPERM, Input::fifo},
      {"lseek SEEK_CUR of a borrowed file: read as from its start", Call::lseek, SEEK_CUR, 1, EIO, Input::borrowed,
       "borrowed", "truncated"},
      {"lseek SEEK_CUR of a sparse file: copied whole", Call::lseek, SEEK_CUR, 1, EIO, Input::sparse},
      {"lseek SEEK_DATA at the start: copied whole", Call::lseek, SEEK_DATA, 1, EINVAL, Input::sparse},
      {"lseek SEEK_DATA past an extent", Call::lseek, SEEK_DATA, 2, EIO, Input::sparse, "sparse", "Input/output error"},
      {"lseek SEEK_HOLE", Call::lseek, SEEK_HOLE, 1, EIO, Input::sparse, "sparse", "Input/output error"},
      {"lseek SEEK_SET of the input", Call::lseek, SEEK_SET, 1, EIO, Input::sparse, "sparse", "Input/output error"},
      {"lseek SEEK_SET of the copy", Call::lseek, SEEK_SET, 2, ENOSPC, Input::sparse, "copy", "No space left"},
      {"ftruncate of the copy", Call::ftruncate, 0, 1, EFBIG, Input::sparse, "copy", "too large"},
  };
  const bool holes = keepsHoles(directory);
  const Extent extents[] = {{0, 4096}, {2 * kMiB, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.input == Input::sparse && !holes) continue;  // No extents to look for.
    for (const fs::directory_entry& left : fs::directory_iterator(directory)) fs::remove_all(left.path());
    FailingCall files(c.call, c.detail, c.nth, c.error);
    fs::path input;
    std::string bytes = binaryBytes(5000);
    std::shared_ptr<FileDataSource> source;
    int borrowed = -1;
    std::thread writer;
    switch (c.input) {
      case Input::file: source = open(input = write("file", bytes), {}, files); break;
      case Input::large:
        bytes = binaryBytes(std::size_t{1} << 20);
        source = open(input = write("large", bytes), {}, files);
        break;
      case Input::fifo:
        input = fifo("fifo");
        source = open(input, {}, files);
        writer = std::thread([&] { std::ofstream(input, std::ios::binary) << bytes; });
        break;
      case Input::borrowed:
        input = write("borrowed", "skip:" + bytes);
        borrowed = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::lseek(borrowed, 5, SEEK_SET), 5);
        source = *FileDataSource::borrow(files, borrowed, input.string(), {});
        break;
      case Input::sparse:
        makeSparse(input = directory / "sparse", 4 * kMiB, extents);
        source = open(input, {}, files);
        break;
    }
    ASSERT_TRUE(source);
    const fs::path copy = directory / "copy";
    std::expected<std::uint64_t, Error> written = source->writeTo(copy);
    if (writer.joinable()) writer.join();
    if (borrowed >= 0) ::close(borrowed);
    EXPECT_TRUE(files.failed()) << "the call was made";
    if (c.named == nullptr) {
      ASSERT_TRUE(written) << written.error().message();
      if (c.input == Input::sparse) {
        EXPECT_TRUE(holdsTheBytesOf(copy, input));
      } else {
        EXPECT_TRUE(testing::readFile(copy) == bytes);
      }
      EXPECT_EQ(source->outcome().state, State::written);
      continue;
    }
    ASSERT_FALSE(written);
    const fs::path named = std::string(c.named) == "copy" ? copy : input;
    EXPECT_EQ(written.error().what(), named.string());
    EXPECT_NE(written.error().why().find(c.why), std::string::npos) << written.error().message();
    EXPECT_EQ(source->outcome().state, State::failed);
  }
}

}  // namespace
}  // namespace zarvo
