// The layer's file operations: directories made 0700 with their parents, an existing
// directory's mode left alone, files made 0600 whatever the umask, and errors that name
// what failed; and writes to a pipe or socket that wait on a reader only while it reads.
#include "io/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/file_fixtures.h"
#include "testing/process_state_guard.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::binaryBytes;
using testing::modeOf;
using testing::UmaskGuard;

TEST(FileIOTest, DirectoriesAndTheirMissingParentsAreOnlyTheOwners) {
  // Masks that take the owner's own bits too would leave a directory nobody could use.
  for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{0277}, mode_t{0700}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    // Made before the mask is set, which would take its owner's bits too.
    testing::TemporaryDirectory scratch;
    UmaskGuard guard(mask);
    fs::path deep = scratch.path() / "a" / "b" / "ZarvoShare";
    std::vector<fs::path> made;
    ASSERT_TRUE(createDirectories(FileSystem::kernel(), deep, &made));
    EXPECT_EQ(made, (std::vector<fs::path>{scratch.path() / "a", scratch.path() / "a" / "b", deep})) << "top first";
    for (const fs::path& directory : made) EXPECT_EQ(modeOf(directory), 0700) << directory;
    made.clear();
    EXPECT_TRUE(createDirectories(FileSystem::kernel(), deep, &made)) << "a directory that exists is success";
    EXPECT_TRUE(made.empty()) << "nothing was made";
  }
}

TEST(FileIOTest, AnExistingDirectoryKeepsItsMode) {
  testing::TemporaryDirectory scratch;
  fs::path shared = scratch.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0755));
  ASSERT_TRUE(createDirectories(FileSystem::kernel(), shared / "ZarvoShare"));
  EXPECT_EQ(modeOf(shared), 0755);
  EXPECT_EQ(modeOf(shared / "ZarvoShare"), 0700);
}

TEST(FileIOTest, CreatingADirectoryFailsWhereSomethingElseStands) {
  testing::TemporaryDirectory scratch;
  std::ofstream(scratch.path() / "file") << "in the way";
  for (const fs::path& path : {scratch.path() / "file", scratch.path() / "file" / "below"}) {
    SCOPED_TRACE(path);
    std::expected<void, Error> made = createDirectories(FileSystem::kernel(), path);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message().find(scratch.path().string()), std::string::npos) << made.error().message();
  }
  // What was made before the way was found blocked is said too.
  std::vector<fs::path> made;
  EXPECT_FALSE(
      createDirectories(FileSystem::kernel(), scratch.path() / "made" / std::string(NAME_MAX + 1, 'x'), &made));
  EXPECT_EQ(made, std::vector<fs::path>{scratch.path() / "made"});
  EXPECT_EQ(testing::readFile(scratch.path() / "file"), "in the way");
  EXPECT_FALSE(createDirectories(FileSystem::kernel(), "/proc/zarvo-share-test/ZarvoShare"))
      << "/proc takes no directories, even from root";
}

TEST(FileIOTest, FilesAreOnlyTheOwnersWhateverTheUmask) {
  testing::TemporaryDirectory scratch;
  for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    UmaskGuard guard(mask);
    fs::path path = scratch.path() / ("file-" + std::to_string(mask));
    ASSERT_TRUE(writeFile(FileSystem::kernel(), path, "private"));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(testing::readFile(path), "private");
  }
}

TEST(FileIOTest, WriteFileReportsWhereItFailed) {
  testing::TemporaryDirectory scratch;
  std::expected<void, Error> written = writeFile(FileSystem::kernel(), scratch.path() / "missing" / "file", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().what(), (scratch.path() / "missing" / "file").string());
  EXPECT_EQ(written.error().errorNumber(), ENOENT);
  written = writeFile(FileSystem::kernel(), "/dev/full", "no room");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().errorNumber(), ENOSPC);
}

// Two ends of a pipe or of a socket pair: [0] to read, [1] to write.
struct Channel {
  const char* name;
  int ends[2];
};

std::vector<Channel> channels() {
  Channel pipe{"a pipe", {-1, -1}};
  Channel socket{"a socket", {-1, -1}};
  EXPECT_EQ(::pipe2(pipe.ends, O_CLOEXEC), 0);
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket.ends), 0);
  return {pipe, socket};
}

// A read of a given size gathers the pieces a writer sends until it has them all, takes
// nothing past them, and comes back short only at the end of the input.
TEST(FileIOTest, AReadUpToASizeTakesThatMuchAndNoMore) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([in = ends[1]] {
    for (std::string_view piece : {"ab", "cde"}) {
      EXPECT_EQ(::write(in, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(in);
  });
  std::expected<std::string, Error> first = readUpTo(FileSystem::kernel(), ends[0], 4, "the pipe");
  std::expected<std::string, Error> rest = readUpTo(FileSystem::kernel(), ends[0], 4, "the pipe");
  std::expected<std::string, Error> ended = readUpTo(FileSystem::kernel(), ends[0], 4, "the pipe");
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(first && rest && ended);
  EXPECT_EQ(*first, "abcd");
  EXPECT_EQ(*rest, "e");
  EXPECT_EQ(*ended, "");
  std::expected<std::string, Error> closed = readUpTo(FileSystem::kernel(), ends[0], 1, "the pipe");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "the pipe: Bad file descriptor");
}

TEST(FileIOTest, AWriteWaitsOnAReaderOnlyWhileItReads) {
  const std::string bytes(4 << 20, 'x');  // Far more than either buffer holds.
  for (Channel channel : channels()) {
    SCOPED_TRACE(channel.name);
    FileDescriptor reader(channel.ends[0]);
    FileDescriptor writer(channel.ends[1]);
    int flags = ::fcntl(writer.get(), F_GETFL);
    // A reader that takes its time, but keeps reading, gets every byte, even past the
    // deadline.
    std::string received;
    std::thread reading([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
        if (received.size() == bytes.size()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::expected<void, Error> written =
        writeAllBefore(FileSystem::kernel(), writer.get(), bytes, "the output", std::chrono::steady_clock::now());
    reading.join();
    EXPECT_TRUE(written) << written.error().message();
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_EQ(::fcntl(writer.get(), F_GETFL), flags) << "the shared description keeps its flags";
    // A reader that holds its end open and never reads: given up, not waited on.
    written = writeAllBefore(FileSystem::kernel(), writer.get(), bytes, "the output", std::chrono::steady_clock::now());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().errorNumber(), ETIMEDOUT);
    EXPECT_EQ(written.error().what(), "the output");
  }
}

// Fails every call of one system call with `error`, and makes the others as the kernel
// does.
class FailingCall final : public FileSystem {
 public:
  enum class Call { faccessat, fcntl, poll, send };
  FailingCall(Call call, int error) : call_(call), error_(error) {}

  int faccessat(int directory, const char* path, int mode, int flags) override {
    return fails(Call::faccessat) ? -1 : FileSystem::faccessat(directory, path, mode, flags);
  }
  int fcntl(int fd, int command, int argument) override {
    return fails(Call::fcntl) ? -1 : FileSystem::fcntl(fd, command, argument);
  }
  int poll(pollfd* descriptors, nfds_t count, int timeout) override {
    return fails(Call::poll) ? -1 : FileSystem::poll(descriptors, count, timeout);
  }
  ssize_t send(int fd, const void* bytes, std::size_t size, int flags) override {
    return fails(Call::send) ? -1 : FileSystem::send(fd, bytes, size, flags);
  }

 private:
  bool fails(Call call) const {
    if (call != call_) return false;
    errno = error_;
    return true;
  }

  const Call call_;
  const int error_;
};

// Each call of the file system that the checks and the writes to a reader make beside
// open, stat and write, failed: the check or the write fails, naming what it was made
// on, with the kernel's errno; nothing is written past it.
TEST(FileIOTest, EachCallOfTheFileSystemThatFailsFailsTheCallNamingWhatItWasMadeOn) {
  using Call = FailingCall::Call;
  // Given the file system and a scratch directory, what the row runs.
  using Run = std::function<std::expected<void, Error>(FileSystem&, const fs::path&)>;
  // A write larger than a pipe holds to a channel nobody reads, which waits for its
  // reader at once.
  auto writeToAReader = [](const char* channel) -> Run {
    return [channel](FileSystem& files, const fs::path&) -> std::expected<void, Error> {
      for (Channel each : channels()) {
        FileDescriptor reader(each.ends[0]), writer(each.ends[1]);
        if (std::string_view(each.name) != channel) continue;
        return writeAllBefore(files, writer.get(), std::string(4 << 20, 'x'), "the output",
                              std::chrono::steady_clock::now() + std::chrono::hours(1));
      }
      return {};
    };
  };
  struct Case {
    const char* name;
    Call call;
    int error;
    Run run;
    const char* named;  // What the error names begins so.
  };
  const Case cases[] = {
      {"faccessat of the parent to be written", Call::faccessat, EROFS,
       [](FileSystem& files, const fs::path& scratch) {
         return checkDirectoriesCanBeMade(files, scratch / "new" / "ZarvoShare");
       },
       "the directory "},
      {"fcntl F_GETFL of the pipe written to", Call::fcntl, EBADF, writeToAReader("a pipe"), "the output"},
      {"poll of the pipe written to", Call::poll, EIO, writeToAReader("a pipe"), "the output"},
      {"send to the socket written to", Call::send, ECONNRESET, writeToAReader("a socket"), "the output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory scratch;
    FailingCall files(c.call, c.error);
    std::expected<void, Error> done = c.run(files, scratch.path());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().errorNumber(), c.error) << done.error().message();
    EXPECT_TRUE(done.error().what().starts_with(c.named)) << done.error().message();
    EXPECT_FALSE(fs::exists(scratch.path() / "new")) << "a check makes nothing";
  }
}

}  // namespace
}  // namespace zarvo
