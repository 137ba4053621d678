// The wrapped system calls: an interrupted call is made again, a short write resumes,
// and a failure names the call, what it was made on and the errno.
#include "base/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

// Answers each call it overrides with the next of `answers`: an errno to fail with, or
// 0 to make the call (a write of at most `piece` bytes).
class ScriptedFileSystem : public FileSystem {
 public:
  // The answers form one queue shared by all the overridden calls, so a wrapper that makes two
  // different calls takes its answers in the order it makes them. `piece` caps writes and sends
  // alone.
  ScriptedFileSystem(std::vector<int> answers, std::size_t piece) : answers_(std::move(answers)), piece_(piece) {}

  // A read has no cap of its own: once the script lets it through, the kernel decides how much
  // comes back.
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
    // Shrinking the request makes the kernel itself return a true short count. With a piece of 3,
    // twelve bytes take four writes, and the bytes that arrive can be compared with those sent.
    return FileSystem::write(fd, bytes, std::min(size, piece_));
  }
  int open(const char* path, int flags, mode_t mode) override {
    // `fail` returns an `ssize_t`, the widest need among the overrides; its -1 stays -1 when
    // narrowed to the `int` this call returns.
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::open(path, flags, mode);
  }
  ssize_t send(int fd, const void* bytes, std::size_t size, int flags) override {
    if (int error = next(); error != 0) return fail(error);
    return FileSystem::send(fd, bytes, std::min(size, piece_), flags);
  }
  int fstat(int fd, struct stat* status) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::fstat(fd, status);
  }
  int access(const char* path, int mode) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::access(path, mode);
  }
  int faccessat(int directory, const char* path, int mode, int flags) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::faccessat(directory, path, mode, flags);
  }
  int fchmod(int fd, mode_t mode) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::fchmod(fd, mode);
  }
  int fstatfs(int fd, struct statfs* status) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::fstatfs(fd, status);
  }
  int poll(pollfd* descriptors, nfds_t count, int timeout) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::poll(descriptors, count, timeout);
  }
  int fcntl(int fd, int command, int argument) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::fcntl(fd, command, argument);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    if (int error = next(); error != 0) return static_cast<off_t>(fail(error));
    return FileSystem::lseek(fd, offset, whence);
  }
  int ftruncate(int fd, off_t size) override {
    if (int error = next(); error != 0) return static_cast<int>(fail(error));
    return FileSystem::ftruncate(fd, size);
  }

 private:
  // Takes one answer per call and moves on. Past the end it gives 0 without moving, so a call made
  // again after the script has run out reaches the kernel; {EINTR, EINTR} therefore means two
  // failures and then a real call.
  int next() { return calls_ < answers_.size() ? answers_[calls_++] : 0; }
  // Fails the way a system call does, with -1 and the reason in `errno`, because that is where the
  // wrappers look for it. The kernel is not reached, so the descriptor's state is left as it was.
  static ssize_t fail(int error) {
    errno = error;
    return -1;
  }

  std::vector<int> answers_;
  std::size_t piece_;
  // Index of the next answer to give; it stops at `answers_.size()`.
  std::size_t calls_ = 0;
};

// A pipe for the length of a scope: `ends[0]` is read from and `ends[1]` written to. The
// constructor checks with EXPECT because an ASSERT returns from its function, which a constructor
// does not allow.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  // Closes both ends whatever the test did with them. A test that closes one itself must set it to
  // -1, or this would close a number that may by then belong to another file.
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
  // "no space" fails midway: the first write puts 3 bytes in the pipe and the second gets ENOSPC,
  // so the whole call must report an error although some bytes went out. "bad descriptor at once"
  // fails before a byte is written.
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
      // Searching backwards from position 0 can match at the start alone, so this asks whether the
      // message begins with the name given to the call.
      EXPECT_EQ(written.error().message().rfind("the pipe: ", 0), 0u) << written.error().message();
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    std::string read(bytes.size(), '\0');
    // The bytes already lie in the pipe, so this read returns at once. The write end is still
    // open, so a pipe left empty would block here instead of giving 0.
    ASSERT_EQ(::read(pipe.ends[0], read.data(), read.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(read, bytes);
  }
}

TEST(SystemTest, AReadIsMadeAgainAfterAnInterruption) {
  Pipe pipe;
  ASSERT_EQ(::write(pipe.ends[1], "ab", 2), 2);
  // Two interruptions use up the script and the third attempt reads the pipe. It returns the 2
  // bytes there although 4 were asked for: a short read is a result, and asking again for the rest
  // would block while the write end is open.
  ScriptedFileSystem interrupted({EINTR, EINTR}, 64);
  char buffer[4] = {};
  std::expected<std::size_t, Error> count = system::read(interrupted, pipe.ends[0], buffer, sizeof buffer, "in");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);
  ::close(pipe.ends[1]);
  // Keeps the destructor of `pipe` from closing the same number a second time. With the last write
  // end closed, the next read finds the end of the input and returns 0.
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

// Both wrappers have the same signature, so one function pointer type runs them through the same
// steps.
TEST(SystemTest, AKernelCopyIsMadeAgainAfterAnInterruptionOrNamesItsCall) {
  using Copy = std::expected<std::size_t, Error> (*)(FileSystem&, int, int, std::size_t, const std::string&);
  struct Case {
    const char* name;
    Copy copy;
    const char* call;
  };
  const Case cases[] = {{"splice", system::splice, "splice"},
                        {"copy_file_range", system::copyFileRange, "copy_file_range"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe from;
    Pipe to;
    ASSERT_EQ(::write(from.ends[1], "abc", 3), 3);
    // The interruption is answered by a second attempt, which reaches the kernel. For
    // `copyFileRange` the errno expected below is thus the kernel's EINVAL and not the scripted
    // EINTR.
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
    // The splice above emptied `from`, whose write end is still open, so a real call would block
    // here. The scripted EIO comes back before the kernel is asked.
    ScriptedFileSystem failing({EIO}, 64);
    moved = c.copy(failing, from.ends[0], to.ends[1], 3, "in");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().call(), c.call);
    EXPECT_EQ(moved.error().message(), "in: Input/output error");
  }
}

// The calls made through the fault seam beside reads and writes: made again after an
// interruption where that is safe, a wait cut short by a signal given back as nothing
// ready (the caller works out what is left of its time), and a failure named with its
// call and errno.
TEST(SystemTest, EachCallThroughTheSeamIsMadeAgainOrNamesItsFailure) {
  // Made on a pipe's read end with a byte in it, or on a file in memory that holds
  // three: success, or the error.
  using Made = std::function<std::expected<void, Error>(FileSystem&, int read, int file)>;
  // Drops the value and keeps the error, so that wrappers with different result types all fit
  // `Made`.
  auto succeeded = [](auto result) -> std::expected<void, Error> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Made fstatfs = [&](FileSystem& files, int in, int) { return succeeded(system::fstatfs(files, in, "in")); };
  // The timeout is 0 and the pipe holds a byte, so an uninterrupted poll is ready at once. A false
  // result becomes an error with EAGAIN, which lets the table tell "nothing ready" from success
  // and from a failed call.
  const Made poll = [](FileSystem& files, int in, int) -> std::expected<void, Error> {
    pollfd descriptor{in, POLLIN, 0};
    std::expected<bool, Error> ready = system::poll(files, {&descriptor, 1}, 0, "in");
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(Error("in", "nothing ready", EAGAIN));
    return {};
  };
  const Made fcntl = [&](FileSystem& files, int in, int) {
    return succeeded(system::fcntl(files, in, F_GETFL, 0, "in"));
  };
  const Made makeBlocking = [](FileSystem& files, int in, int) -> std::expected<void, Error> {
    // Set through the kernel's own fcntl and not through `files`, so that it takes no answer from
    // the script: the first answer belongs to the wrapper's F_GETFL.
    EXPECT_EQ(::fcntl(in, F_SETFL, O_NONBLOCK), 0);
    std::expected<void, Error> made = system::makeBlocking(files, in, "in");
    // The flag is read back on success alone, since in the failing cases it is still set.
    if (made) {
      EXPECT_EQ(::fcntl(in, F_GETFL) & O_NONBLOCK, 0);
    }
    return made;
  };
  // Uses the file in memory because a pipe cannot seek: the kernel would refuse with ESPIPE.
  const Made lseek = [&](FileSystem& files, int, int file) {
    return succeeded(system::lseek(files, file, 1, SEEK_SET, "in"));
  };
  const Made open = [](FileSystem& files, int, int) -> std::expected<void, Error> {
    std::expected<FileDescriptor, Error> opened = system::open(files, "/dev/null", O_RDONLY | O_CLOEXEC, 0, "in");
    if (!opened) return std::unexpected(opened.error());
    EXPECT_TRUE(opened->valid());
    return {};
  };
  const Made fstat = [](FileSystem& files, int, int file) -> std::expected<void, Error> {
    std::expected<struct stat, Error> status = system::fstat(files, file, "in");
    if (!status) return std::unexpected(status.error());
    // The size is that of "abc", written to the file before each case runs.
    EXPECT_EQ(status->st_size, 3);
    return {};
  };
  const Made access = [](FileSystem& files, int, int) { return system::access(files, "/dev/null", R_OK, "in"); };
  const Made faccessat = [](FileSystem& files, int, int) {
    return system::faccessat(files, "/dev/null", R_OK, AT_EACCESS, "in");
  };
  const Made fchmod = [](FileSystem& files, int, int file) { return system::fchmod(files, file, 0600, "in"); };
  // Two bytes, both taken, or none.
  auto taken = [](std::expected<std::optional<std::size_t>, Error> count) -> std::expected<void, Error> {
    if (!count) return std::unexpected(count.error());
    // No count means the output took nothing, which the wrapper does not treat as an error.
    // Turning it into one with EAGAIN gives the table something to check.
    if (!*count) return std::unexpected(Error("in", "nothing taken", EAGAIN));
    EXPECT_EQ(**count, 2u);
    return {};
  };
  const Made writeIfReady = [&](FileSystem& files, int, int file) {
    return taken(system::writeIfReady(files, file, "de", "in"));
  };
  // Sending needs a socket, so this makes a pair of its own. Both ends stay open until the send is
  // done, since a closed peer would make the kernel fail it with EPIPE; the EPIPE case takes its
  // errno from the script and raises no SIGPIPE.
  const Made sendIfReady = [&](FileSystem& files, int, int) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::expected<void, Error> sent = taken(system::sendIfReady(files, ends[0], "de", MSG_DONTWAIT, "in"));
    ::close(ends[0]);
    ::close(ends[1]);
    return sent;
  };
  const Made ftruncate = [](FileSystem& files, int, int file) { return system::ftruncate(files, file, 1, "in"); };
  // A row means one of three things. No call and no failure: success. No call but a failure: a
  // wait or write that found nothing ready, marked EAGAIN by the lambdas above. A call and a
  // failure: the wrapper's error must carry both.
  struct Case {
    const char* name;
    Made made;
    std::vector<int> answers;
    const char* call;  // Of the failure; none: success.
    int failure = 0;
  };
  // "a description made blocking" runs through four calls: F_GETFL is interrupted, then made;
  // F_SETFL is interrupted, then made past the end of the script. {0, EPERM} lets F_GETFL through
  // and fails F_SETFL, which is reported as "fcntl" too.
  const Case cases[] = {
      {"fstatfs", fstatfs, {}, nullptr},
      {"fstatfs failing", fstatfs, {EIO}, "fstatfs", EIO},
      {"poll, bytes ready", poll, {}, nullptr},
      {"poll cut short by a signal: nothing ready", poll, {EINTR}, nullptr, EAGAIN},
      {"poll failing", poll, {ENOMEM}, "poll", ENOMEM},
      {"fcntl interrupted", fcntl, {EINTR}, nullptr},
      {"fcntl failing", fcntl, {EBADF}, "fcntl", EBADF},
      {"a description made blocking", makeBlocking, {EINTR, 0, EINTR}, nullptr},
      {"a description whose flags cannot be read", makeBlocking, {EBADF}, "fcntl", EBADF},
      {"a description whose flags cannot be set", makeBlocking, {0, EPERM}, "fcntl", EPERM},
      {"lseek", lseek, {}, nullptr},
      {"lseek failing", lseek, {ENXIO}, "lseek", ENXIO},
      {"ftruncate interrupted", ftruncate, {EINTR}, nullptr},
      {"open", open, {}, nullptr},
      {"open interrupted", open, {EINTR, EINTR}, nullptr},
      {"open failing", open, {EMFILE}, "open", EMFILE},
      {"fstat", fstat, {}, nullptr},
      {"fstat interrupted", fstat, {EINTR}, nullptr},
      {"fstat failing", fstat, {EBADF}, "fstat", EBADF},
      {"access", access, {}, nullptr},
      {"access interrupted", access, {EINTR}, nullptr},
      {"access failing", access, {EACCES}, "access", EACCES},
      {"faccessat", faccessat, {}, nullptr},
      {"faccessat interrupted", faccessat, {EINTR}, nullptr},
      {"faccessat failing", faccessat, {EROFS}, "faccessat", EROFS},
      {"fchmod", fchmod, {}, nullptr},
      {"fchmod interrupted", fchmod, {EINTR}, nullptr},
      {"fchmod failing", fchmod, {EPERM}, "fchmod", EPERM},
      {"a write of a piece", writeIfReady, {}, nullptr},
      {"a write of a piece interrupted", writeIfReady, {EINTR}, nullptr},
      {"a write to an output that takes nothing now: none taken", writeIfReady, {EAGAIN}, nullptr, EAGAIN},
      {"a write of a piece failing", writeIfReady, {ENOSPC}, "write", ENOSPC},
      {"a send of a piece", sendIfReady, {}, nullptr},
      {"a send of a piece interrupted", sendIfReady, {EINTR}, nullptr},
      {"a send to a socket that takes nothing now: none taken", sendIfReady, {EAGAIN}, nullptr, EAGAIN},
      {"a send of a piece failing", sendIfReady, {EPIPE}, "send", EPIPE},
      {"ftruncate failing", ftruncate, {EFBIG}, "ftruncate", EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pipe, the file and the script are new for each case, because some cases change flags,
    // offsets or the size, and the next must not see that.
    Pipe pipe;
    ASSERT_EQ(::write(pipe.ends[1], "x", 1), 1);
    FileDescriptor file(::memfd_create("system-test", MFD_CLOEXEC));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), "abc", 3), 3);
    // A piece of 64 is more than the two bytes the cases write or send, so no short count arises
    // here.
    ScriptedFileSystem files(c.answers, 64);
    std::expected<void, Error> done = c.made(files, pipe.ends[0], file.get());
    if (c.call == nullptr && c.failure == 0) {
      EXPECT_TRUE(done) << done.error().message();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().errorNumber(), c.failure);
    // These errors were made by the lambdas above and not by a wrapper, so they have no system
    // call to compare.
    if (c.call == nullptr) continue;
    EXPECT_EQ(done.error().call(), c.call);
    EXPECT_EQ(done.error().message().rfind("in: ", 0), 0u) << done.error().message();
  }
}

TEST(SystemTest, AWaitGivesTheStatusOrNamesTheProgramWaitedFor) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` ends the child without running exit handlers or flushing the stdio buffers copied from
  // the parent, which could print test output twice.
  if (child == 0) ::_exit(7);
  // The result is the raw wait status and not the exit code, so it goes through WIFEXITED and
  // WEXITSTATUS before it is compared with 7.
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

TEST(SystemTest, AFailedCallNamesTheCallTheThingAndTheErrno) {
  testing::TemporaryDirectory directory;
  // The parent directory does not exist either, so even mkdir, which needs no existing file, fails
  // with ENOENT.
  const std::string missing = (directory.path() / "missing" / "file").string();
  const std::string there = (directory.path() / "there").string();
  // The descriptor returned is a temporary and closes at the end of this statement; what the cases
  // need is the regular file it leaves behind. Being no directory, it gives ENOTDIR for
  // O_DIRECTORY and AT_REMOVEDIR, and being there, EEXIST for mkdir.
  ASSERT_TRUE(system::open(there.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600, "there"));
  struct Case {
    const char* call;
    // The calls are stored and run later in the loop. They capture the paths by reference, so
    // `missing` and `there` must outlive `cases`.
    std::function<std::expected<void, Error>()> make;
    int errorNumber;
  };
  auto asVoid = [](auto result) -> std::expected<void, Error> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The failures here come from the kernel, without a script: missing paths, a file of the wrong
  // kind, or the descriptor -1, which is never open and gives EBADF.
  const Case cases[] = {
      {"open", [&] { return asVoid(system::open(missing.c_str(), O_RDONLY | O_CLOEXEC, 0, "the thing")); }, ENOENT},
      {"openat",
       [&] { return asVoid(system::openat(AT_FDCWD, there.c_str(), O_RDONLY | O_DIRECTORY, 0, "the thing")); },
       ENOTDIR},
      {"fstat", [&] { return asVoid(system::fstat(-1, "the thing")); }, EBADF},
      {"stat", [&] { return asVoid(system::stat(missing.c_str(), "the thing")); }, ENOENT},
      {"lstat", [&] { return asVoid(system::lstat(missing.c_str(), "the thing")); }, ENOENT},
      {"fstatat", [&] { return asVoid(system::fstatat(AT_FDCWD, missing.c_str(), 0, "the thing")); }, ENOENT},
      {"mkdir", [&] { return system::mkdir(missing.c_str(), 0700, "the thing"); }, ENOENT},
      {"mkdir", [&] { return system::mkdir(there.c_str(), 0700, "the thing"); }, EEXIST},
      {"unlink", [&] { return system::unlink(missing.c_str(), "the thing"); }, ENOENT},
      {"unlinkat", [&] { return system::unlinkat(AT_FDCWD, there.c_str(), AT_REMOVEDIR, "the thing"); }, ENOTDIR},
      {"rename", [&] { return system::rename(missing.c_str(), there.c_str(), "the thing"); }, ENOENT},
      {"realpath", [&] { return asVoid(system::realpath(missing.c_str(), "the thing")); }, ENOENT},
      {"fcntl", [&] { return asVoid(system::fcntl(-1, F_GETFL, 0, "the thing")); }, EBADF},
      {"recv", [&] { return asVoid(system::recv(-1, nullptr, 0, 0, "the thing")); }, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::expected<void, Error> made = c.make();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().call(), c.call);
    EXPECT_EQ(made.error().errorNumber(), c.errorNumber);
    // The words a command prints: the thing and the system's reason, never the call.
    EXPECT_EQ(made.error().message(), std::string("the thing: ") + ::strerrordesc_np(c.errorNumber));
  }
}

TEST(SystemTest, ADirectoryListsItsNamesButNotItsOwnAndItsParentsAndKeepsItsOffset) {
  testing::TemporaryDirectory directory;
  // ".hidden" shows that "." and ".." are left out by name, and not whatever begins with a dot.
  for (const char* name : {"a", "b", ".hidden"}) {
    ASSERT_TRUE(system::open((directory.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600, name));
  }
  std::expected<FileDescriptor, Error> opened =
      system::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, "the directory");
  ASSERT_TRUE(opened) << opened.error().message();
  // Lists twice through the same descriptor. Had the first pass moved its offset to the end, the
  // second would find no names.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::expected<std::vector<std::string>, Error> names = system::entryNames(opened->get(), "the directory");
    ASSERT_TRUE(names) << names.error().message();
    // A directory gives its entries in no promised order, so they are sorted before the
    // comparison.
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
  }
  std::expected<std::vector<std::string>, Error> notOne = system::entryNames(-1, "the directory");
  ASSERT_FALSE(notOne);
  // Listing first opens a descriptor of its own from the one it is given, so a bad descriptor
  // shows up as a failure of that `openat` and not of the reading.
  EXPECT_EQ(notOne.error().call(), "openat");
}

// A handler without SA_RESTART, so that a signal interrupts a call with EINTR.
struct InterruptingSignal {
  InterruptingSignal() {
    // The empty braces zero `sa_flags`, which is what leaves SA_RESTART out.
    struct sigaction action {};
    // The handler does nothing but must exist: SIGUSR1 ends the process by default, and an ignored
    // signal would interrupt nothing.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous);
  }
  // Puts back the action saved by the constructor, so that later tests in the same process see the
  // signal as it was.
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous, nullptr); }
  struct sigaction previous {};
};

TEST(SystemTest, APollThatASignalInterruptsGoesOnUntilADescriptorIsReady) {
  // Must be in place before the thread below starts, or its first signal would end the test
  // program.
  InterruptingSignal handler;
  Pipe pipe;
  // Taken here and not inside the lambda, where `pthread_self` would name the interrupting thread.
  const pthread_t poller = ::pthread_self();
  // Signals the polling thread, then makes the pipe ready: a poll made again lives to see it.
  std::thread interrupter([&] {
    // Signals sent while one is still pending merge, and some may arrive before the poll begins,
    // so how many interruptions occur varies. The outcome does not, since the byte is written
    // after them and stays in the pipe until read.
    for (int i = 0; i < 20; ++i) ::pthread_kill(poller, SIGUSR1);
    ASSERT_EQ(::write(pipe.ends[1], "x", 1), 1);
  });
  pollfd readable{.fd = pipe.ends[0], .events = POLLIN, .revents = 0};
  std::expected<std::size_t, Error> ready = system::poll({&readable, 1}, -1, "the pipe");
  // Joined before the first ASSERT: one that failed would return from the test with the thread
  // still joinable, and destroying such a thread ends the program.
  interrupter.join();
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(*ready, 1u);
  EXPECT_NE(readable.revents & POLLIN, 0);
}

TEST(SystemTest, ASocketPairCarriesARecordAndAPipeCarriesBytes) {
  // SOCK_SEQPACKET keeps the bounds of a record, so the receive below asks for 16 bytes and gets
  // the 6 that were sent together.
  std::expected<std::array<FileDescriptor, 2>, Error> pair = system::socketpair(SOCK_SEQPACKET | SOCK_CLOEXEC, "pair");
  ASSERT_TRUE(pair) << pair.error().message();
  std::expected<std::size_t, Error> sent = system::send((*pair)[0].get(), "record", 6, MSG_NOSIGNAL, "pair");
  ASSERT_TRUE(sent) << sent.error().message();
  char buffer[16] = {};
  std::expected<std::size_t, Error> received = system::recv((*pair)[1].get(), buffer, sizeof buffer, 0, "pair");
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(std::string(buffer, *received), "record");
  std::expected<std::array<FileDescriptor, 2>, Error> pipe = system::pipe(O_CLOEXEC, "pipe");
  ASSERT_TRUE(pipe) << pipe.error().message();
  ASSERT_TRUE(system::writeAll((*pipe)[1].get(), "bytes", "pipe"));
  std::expected<std::size_t, Error> read = system::read((*pipe)[0].get(), buffer, sizeof buffer, "pipe");
  ASSERT_TRUE(read) << read.error().message();
  // The count must bound the string: the buffer still holds "record" from the receive, so after
  // this read it starts with "bytesd".
  EXPECT_EQ(std::string(buffer, *read), "bytes");
}

TEST(SystemTest, TheExecutablePathIsThisTestProgram) {
  std::expected<std::filesystem::path, Error> executable = system::executablePath();
  ASSERT_TRUE(executable) << executable.error().message();
  // Compares the last part of the path alone, since the build directory may differ. The build must
  // name the program `base_tests`; renaming it there means changing it here.
  EXPECT_EQ(executable->filename(), "base_tests");
}

}  // namespace
}  // namespace zarvo
