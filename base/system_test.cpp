// The wrapped system calls: an interrupted call is made again, a short write resumes,
// and a failure names the call, what it was made on and the errno.
#include "base/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// Answers each read and write with the next of `answers`: an errno to fail with, or 0
// to make the call (a write of at most `piece` bytes).
class ScriptedFileSystem : public FileSystem {
 public:
  ScriptedFileSystem(std::vector<int> answers, std::size_t piece) : answers_(std::move(answers)), piece_(piece) {}

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (int error = next(); error != 0) return fail(error);
    return FileSystem::read(fd, buffer, size);
  }
  ssize_t copyFileRange(int in, int out, std::size_t size) override {
    if (int error = next(); error != 0) return fail(error);
    return FileSystem::copyFileRange(in, out, size);
  }
  ssize_t splice(int in, int out, std::size_t size) override {
    if (int error = next(); error != 0) return fail(error);
    return FileSystem::splice(in, out, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    if (int error = next(); error != 0) return fail(error);
    return FileSystem::write(fd, bytes, std::min(size, piece_));
  }

 private:
  int next() { return calls_ < answers_.size() ? answers_[calls_++] : 0; }
  static ssize_t fail(int error) {
    errno = error;
    return -1;
  }

  std::vector<int> answers_;
  std::size_t piece_;
  std::size_t calls_ = 0;
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  int ends[2];
};

TEST(SystemTest, AWriteResumesAfterInterruptionsAndShortWritesOrNamesItsFailure) {
  struct Case {
    const char* name;
    std::vector<int> answers;
    std::size_t piece;
    int failure;  // 0: every byte arrives.
  };
  const Case cases[] = {
      {"whole", {}, 64, 0},
      {"interrupted twice", {EINTR, 0, EINTR}, 64, 0},
      {"short writes", {}, 3, 0},
      {"no space", {0, ENOSPC}, 3, ENOSPC},
      {"bad descriptor at once", {EBADF}, 64, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ScriptedFileSystem files(c.answers, c.piece);
    const std::string bytes = "twelve bytes";
    std::expected<void, Error> written = system::writeAll(files, pipe.ends[1], bytes, "the pipe");
    if (c.failure != 0) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().call(), "write");
      EXPECT_EQ(written.error().errorNumber(), c.failure);
      EXPECT_EQ(written.error().message().rfind("the pipe: ", 0), 0u) << written.error().message();
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    std::string read(bytes.size(), '\0');
    ASSERT_EQ(::read(pipe.ends[0], read.data(), read.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(read, bytes);
  }
}

TEST(SystemTest, AReadIsMadeAgainAfterAnInterruption) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.ends[1], "ab", 2), 2);
  ScriptedFileSystem interrupted({EINTR, EINTR}, 64);
  char buffer[4] = {};
  std::expected<std::size_t, Error> count = system::read(interrupted, pipe.ends[0], buffer, sizeof buffer, "in");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);
  ::close(pipe.ends[1]);
  pipe.ends[1] = -1;
  count = system::read(pipe.ends[0], buffer, sizeof buffer, "in");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 0u) << "the end of the input";
  ScriptedFileSystem failing({EIO}, 64);
  count = system::read(failing, pipe.ends[0], buffer, sizeof buffer, "in");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().call(), "read");
  EXPECT_EQ(count.error().message(), "in: Input/output error");
}

TEST(SystemTest, AKernelCopyIsMadeAgainAfterAnInterruptionOrNamesItsCall) {
  using Copy = std::expected<std::size_t, Error> (*)(FileSystem&, int, int, std::size_t, const std::string&);
  struct Case {
    const char* name;
    Copy copy;
    const char* call;
  };
  const Case cases[] = {{"splice", system::splice, "splice"}, {"copy_file_range", system::copyFileRange, "copy_file_range"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe from;
    Pipe to;
    ASSERT_EQ(::write(from.ends[1], "abc", 3), 3);
    ScriptedFileSystem interrupted({EINTR}, 64);
    std::expected<std::size_t, Error> moved = c.copy(interrupted, from.ends[0], to.ends[1], 3, "in");
    // copy_file_range(2) takes no pipes: refused, named, and not made again.
    if (std::string_view(c.call) == "copy_file_range") {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().call(), c.call);
      EXPECT_EQ(moved.error().errorNumber(), EINVAL);
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, 3u);
    ScriptedFileSystem failing({EIO}, 64);
    moved = c.copy(failing, from.ends[0], to.ends[1], 3, "in");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().call(), c.call);
    EXPECT_EQ(moved.error().message(), "in: Input/output error");
  }
}

TEST(SystemTest, AWaitGivesTheStatusOrNamesTheProgramWaitedFor) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(7);
  std::expected<int, Error> status = system::waitpid(child, "the child");
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  // Reaped already: no longer this process's child.
  status = system::waitpid(child, "the child");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().call(), "waitpid");
  EXPECT_EQ(status.error().errorNumber(), ECHILD);
  EXPECT_EQ(status.error().message().rfind("the child: ", 0), 0u);
}

TEST(SystemTest, TheExecutablePathIsThisTestProgram) {
  std::expected<std::filesystem::path, Error> executable = system::executablePath();
  ASSERT_TRUE(executable) << executable.error().message();
  EXPECT_EQ(executable->filename(), "base_tests");
}

}  // namespace
}  // namespace zarvo
