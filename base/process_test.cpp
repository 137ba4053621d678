// Running a program: its standard input gets exactly the bytes given (or /dev/null),
// its standard output goes where it is told (captured, in the order written and up to
// its limit), how it ended is told apart (a status, a signal, no start at all), and a
// program that does not read its input neither hangs nor kills the caller.
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/failing_system_calls.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// What a program printed on this process's standard output and standard error while
// `run` ran: both are pointed at files meanwhile.
struct Printed {
  std::string standardOutput;
  std::string standardError;
};

template <typename Run>
Printed capture(const fs::path& directory, Run run) {
  fflush(stdout);
  fflush(stderr);
  int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  int out = ::open((directory / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open((directory / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  run();
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (int fd : {out, err, savedOut, savedErr}) ::close(fd);
  return {testing::readFile(directory / "out"), testing::readFile(directory / "err")};
}

TEST(ProcessTest, InputAndOutputGoWhereTheyAreTold) {
  testing::TemporaryDirectory scratch;
  const std::string bytes = std::string("line one\nline two\0 and a NUL\n", 29) + std::string(1 << 20, 'x');
  struct Case {
    const char* name;
    ProgramOptions streams;
    std::string out, err;
  };
  const Case cases[] = {
      {"the default: /dev/null in, everything to standard error", {}, "", "printed\n"},
      {"input given, output to standard error", {.input = bytes}, "", "printed\n" + bytes},
      {"input given, output to standard output",
       {.input = bytes, .output = ProgramOptions::Output::standardOutput},
       "printed\n" + bytes,
       ""},
      {"an empty input", {.input = std::string_view()}, "", "printed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<ProgramEnd, Error> end;
    Printed printed = capture(scratch.path(), [&] { end = runProgram({"sh", "-c", "echo printed; cat"}, c.streams); });
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->succeeded()) << end->description();
    EXPECT_EQ(printed.standardOutput, c.out);
    EXPECT_EQ(printed.standardError, c.err);
  }
}

// Captured, standard output and standard error are one text in the order written, and
// nothing reaches this process's own streams.
TEST(ProcessTest, CapturedOutputKeepsBothStreamsInTheOrderWritten) {
  testing::TemporaryDirectory scratch;
  std::expected<ProgramEnd, Error> end;
  Printed printed = capture(scratch.path(), [&] {
    end = runProgram({"sh", "-c", "echo one; echo two >&2; echo three; echo four >&2; exit 4"},
                     {.output = ProgramOptions::Output::captured});
  });
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(end->exitStatus, 4);
  EXPECT_EQ(end->output.text, "one\ntwo\nthree\nfour\n");
  EXPECT_FALSE(end->output.cut);
  EXPECT_EQ(printed.standardOutput, "");
  EXPECT_EQ(printed.standardError, "");

  std::expected<ProgramEnd, Error> uncaptured = runProgram({"sh", "-c", "echo one"}, {});
  ASSERT_TRUE(uncaptured);
  EXPECT_EQ(uncaptured->output.text, "") << "only what is asked for is captured";
}

// Input and a captured output together: an input larger than a pipe holds reaches a
// program that prints as it reads, and one that reads none of it and exits still has
// its output kept, its input counted as not taken.
TEST(ProcessTest, InputGoesInWhileTheOutputIsCaptured) {
  const std::string input(1 << 20, 'x');
  struct Case {
    const char* script;
    const char* output;
    bool inputTaken;
  };
  const Case cases[] = {
      {"echo start; wc -c; echo end >&2", "start\n1048576\nend\n", true},
      {"echo early >&2", "early\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::expected<ProgramEnd, Error> end =
        runProgram({"sh", "-c", c.script}, {.input = input, .output = ProgramOptions::Output::captured});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->succeeded());
    EXPECT_EQ(end->output.text, c.output);
    EXPECT_EQ(end->inputTaken, c.inputTaken);
  }
}

// Opened again by name (echo ... >/dev/stderr, truncating; >>/dev/stdout, appending),
// the captured output refuses the write (EPERM), since it would make the file shorter or
// longer than it is kept; the program goes on (the shell saying why), and what it
// writes through its descriptors is kept, in order.
TEST(ProcessTest, CapturedOutputOpenedAgainByNameRefusesTheWriteAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"standard error opened again, truncating", "echo one; echo two >/dev/stderr; echo three"},
      {"standard output opened again, appending", "echo one; echo two >>/dev/stdout; echo three"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<ProgramEnd, Error> end =
        runProgram({"sh", "-c", c.script}, {.output = ProgramOptions::Output::captured});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->succeeded()) << end->description() << ": " << end->output.text;
    const std::string& text = end->output.text;
    EXPECT_EQ(text.rfind("one\n", 0), 0u) << text;
    EXPECT_EQ(text.find("two"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("three\n")) << text;
  }
}

// Whatever the program does to its output's file (seals it so that it can no longer be
// sealed at its size, reserves space in it, opens it again to append, or just prints
// without end), the file never holds more than twice the limit: each program tries for
// 64 MiB, then exits 7 when the file holds no more than four times the limit.
TEST(ProcessTest, CapturedOutputStaysBoundedWhateverTheProgramDoesToItsFile) {
  const char* program = R"(
import ctypes, fcntl, os, sys
mode = sys.argv[1]
try:
    if mode == 'seal': fcntl.fcntl(1, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SEAL)
    if mode == 'seal-shrink': fcntl.fcntl(1, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_SEAL)
except OSError:
    pass
if mode == 'reserve':
    ctypes.CDLL(None).fallocate(1, 1, ctypes.c_long(0), ctypes.c_long(64 << 20))
else:
    try:
        out = os.open('/dev/stdout', os.O_WRONLY | os.O_APPEND) if mode == 'reopened' else 1
        for _ in range(1024): os.write(out, b'y' * 65536)
    except OSError:
        pass
sys.exit(0 if os.fstat(1).st_blocks * 512 > 4 * 65536 else 7)
)";
  for (const char* mode : {"plain", "seal", "seal-shrink", "reserve", "reopened"}) {
    SCOPED_TRACE(mode);
    std::expected<ProgramEnd, Error> end =
        runProgram({"python3", "-c", program, mode}, {.output = ProgramOptions::Output::captured});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(end->exitStatus, 7) << end->description() << ": " << end->output.text.substr(0, 300);
  }
}

// At most kCapturedOutputLimit bytes are kept, and `cut` says whether there was more:
// at the limit, one byte past it, and far past it (where writes beyond the file's size
// fail, so the program may end with an error of its own). A NUL printed inside the
// output is kept, one printed last is not: what the program wrote ends at the last byte
// that is not NUL.
TEST(ProcessTest, CapturedOutputIsKeptUpToItsLimitAndSaysWhenCut) {
  using namespace std::string_literals;
  struct Case {
    std::size_t printed;  // Bytes "x", then `then` (printf's escapes).
    const char* then;
    std::string kept;
    bool cut;
  };
  const Case cases[] = {
      {0, "", "", false},
      {kCapturedOutputLimit - 1, "", std::string(kCapturedOutputLimit - 1, 'x'), false},
      {kCapturedOutputLimit, "", std::string(kCapturedOutputLimit, 'x'), false},
      {kCapturedOutputLimit + 1, "", std::string(kCapturedOutputLimit, 'x'), true},
      {4 * kCapturedOutputLimit, "", std::string(kCapturedOutputLimit, 'x'), true},
      {1, "\\0y", "x\0y"s, false},
      {1, "\\0", "x", false},
      {kCapturedOutputLimit, "\\0", std::string(kCapturedOutputLimit, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.printed) + " then " + c.then);
    std::expected<ProgramEnd, Error> end = runProgram(
        {"sh", "-c", "head -c \"$0\" /dev/zero | tr '\\0' x; printf \"$1\"", std::to_string(c.printed), c.then},
        {.output = ProgramOptions::Output::captured});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(end->output.text, c.kept);
    EXPECT_EQ(end->output.cut, c.cut);
  }
}

// Under a file size limit that the output's file would reach (where the program would
// be killed by SIGXFSZ for writing there), the output goes to standard error as it
// comes; one byte more, and it is captured.
TEST(ProcessTest, UnderASmallFileSizeLimitTheOutputIsShownInsteadOfCaptured) {
  testing::TemporaryDirectory scratch;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 2 * kCapturedOutputLimit) {
    GTEST_SKIP() << "the hard file size limit is below what the case needs";
  }
  for (rlim_t limit : {rlim_t{2 * kCapturedOutputLimit}, rlim_t{2 * kCapturedOutputLimit + 1}}) {
    const bool captured = limit > 2 * kCapturedOutputLimit;
    SCOPED_TRACE(limit);
    std::expected<ProgramEnd, Error> end;
    Printed printed = capture(scratch.path(), [&] {
      rlimit lowered = saved;
      lowered.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
      end = runProgram({"sh", "-c", "echo said"}, {.output = ProgramOptions::Output::captured});
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    });
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(end->output.text, captured ? "said\n" : "");
    EXPECT_EQ(printed.standardError, captured ? "" : "said\n");
  }
}

// A program may leave something running that holds its output (an application an opener
// started): the run ends with the program, and what it left may go on writing without
// being killed for it (a pipe whose reader is gone would raise SIGPIPE).
TEST(ProcessTest, CapturingEndsWithTheProgramAndSparesWhatItLeftRunning) {
  testing::TemporaryDirectory scratch;
  const fs::path gate = scratch.path() / "gate";
  const fs::path survived = scratch.path() / "survived";
  ASSERT_TRUE(testing::makeFifo(gate));
  // Were the run to wait for everything that holds the output, it would never end: what
  // the program leaves waits for a line that comes only afterwards.
  std::expected<ProgramEnd, Error> end =
      runProgram({"sh", "-c", "(read line < \"$0\"; echo late; echo late >&2; echo yes > \"$1\") & echo early",
                  gate.string(), survived.string()},
                 {.output = ProgramOptions::Output::captured});
  // Kept open until the end, so that the line waits for a reader that comes later.
  testing::FifoRelease release(gate);
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_TRUE(end->succeeded());
  EXPECT_EQ(end->output.text, "early\n") << "what comes after the program ended is not waited for";
  EXPECT_TRUE(testing::waitForFile(survived)) << "what the program left running was killed by writing its output";
}

TEST(ProcessTest, HowAProgramEndedIsToldApart) {
  std::expected<ProgramEnd, Error> exited = runProgram({"sh", "-c", "exit 3"}, {});
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->succeeded());
  EXPECT_EQ(exited->description(), "exited with status 3");

  std::expected<ProgramEnd, Error> killed = runProgram({"sh", "-c", "kill -9 $$"}, {});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->succeeded());
  EXPECT_EQ(killed->description(), "was ended by signal 9 (Killed)");

  std::expected<ProgramEnd, Error> missing = runProgram({"/nonexistent/zarvo-program"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "/nonexistent/zarvo-program: cannot be started: No such file or directory");
  EXPECT_FALSE(runProgram({"/nonexistent/zarvo-program"}));
  EXPECT_FALSE(runProgram(std::vector<std::string>{}));
}

// Whether a program read all that it was given, whatever the pipe could hold.
TEST(ProcessTest, AProgramsEndSaysWhetherItReadAllItsInput) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::size_t size;
    bool taken;
  };
  const Case cases[] = {
      {"all of a small input", {"sh", "-c", "cat >/dev/null"}, 10, true},
      {"all of a large input", {"sh", "-c", "cat >/dev/null"}, 4 << 20, true},
      {"none of a small input", {"true"}, 10, false},
      {"part of a small input", {"sh", "-c", "head -c 3 >/dev/null"}, 4000, false},
      {"part of a large input", {"sh", "-c", "head -c 10 >/dev/null"}, 4 << 20, false},
      {"no input at all", {"true"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes(c.size, 'x');
    std::expected<ProgramEnd, Error> end = runProgram(c.argv, {.input = bytes});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->succeeded());
    EXPECT_EQ(end->inputTaken, c.taken);
  }
}

TEST(ProcessTest, AProgramIsFoundOnlyWhereItCanRun) {
  EXPECT_EQ(findProgram("/bin/sh"), std::filesystem::path("/bin/sh"));
  std::optional<std::filesystem::path> onPath = findProgram("sh");
  ASSERT_TRUE(onPath);
  EXPECT_EQ(onPath->filename(), "sh");
  for (const char* command : {"", "/etc/passwd", "/tmp", "/nonexistent/zarvo-program", "zarvo-no-such-program"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(findProgram(command));
  }
}

TEST(ProcessTest, AProgramThatReadsNoInputNeitherHangsNorKillsTheCaller) {
  // More than a pipe holds, to a program that exits at once: the write fails with
  // EPIPE, and the SIGPIPE it raises does not reach this process.
  const std::string bytes(8 << 20, 'x');
  for (int round = 0; round < 3; ++round) {
    std::expected<ProgramEnd, Error> end = runProgram({"true"}, {.input = bytes});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_TRUE(end->succeeded());
    EXPECT_FALSE(end->inputTaken);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending";
}

// What a started program promises, checked in words (so that a forked child can check
// it too): its descriptor is readable exactly when it has ended, `finish` then tells how,
// once, and `kill` ends it. Empty when every promise holds.
std::string checkStartedPrograms() {
  struct Case {
    const char* name;
    std::string script;  // Run once a line arrives on its standard input.
    bool killed;         // Killed instead of let go.
    std::string ending;
  };
  const Case cases[] = {
      {"a success", "exit 0", false, "exited with status 0"},
      {"a failure", "exit 3", false, "exited with status 3"},
      {"a signal", "kill -9 $$", false, "was ended by signal 9 (Killed)"},
      {"killed while it runs", "exit 0", true, "was ended by signal 9 (Killed)"},
  };
  std::string failures;
  for (const Case& c : cases) {
    auto fail = [&](const std::string& what) { failures += std::string(c.name) + ": " + what + "\n"; };
    // Until it gets a line on the pipe, it runs.
    int release[2];
    if (::pipe(release) != 0) return "no pipe";
    std::string waitForLine =
        "exec 0</proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(release[0]) + "; read line; " + c.script;
    std::expected<StartedProgram, Error> started = startProgram({"sh", "-c", waitForLine}, {});
    if (!started) {
      fail(started.error().message());
      continue;
    }
    pollfd watched{.fd = started->descriptor(), .events = POLLIN, .revents = 0};
    if (::poll(&watched, 1, 50) != 0) fail("readable while the program runs");
    if (c.killed) {
      started->kill();
    } else if (::write(release[1], "\n", 1) != 1) {
      fail("the line was not written");
    }
    if (::poll(&watched, 1, 10'000) != 1) fail("not readable once the program ended");
    std::expected<ProgramEnd, Error> end = started->finish();
    if (!end) {
      fail(end.error().message());
    } else if (end->description() != c.ending) {
      fail("ended as \"" + end->description() + "\"");
    }
    started->kill();  // Once ended: nothing.
    if (started->finish()) fail("a second finish told an end");
    ::close(release[0]);
    ::close(release[1]);
  }
  std::expected<StartedProgram, Error> missing = startProgram({"/nonexistent/zarvo-program"}, {});
  if (missing) {
    failures += "a missing program started\n";
  } else if (missing.error().message() != "/nonexistent/zarvo-program: cannot be started: No such file or directory") {
    failures += "a missing program: " + missing.error().message() + "\n";
  }
  return failures;
}

TEST(ProcessTest, AStartedProgramSaysWhenAndHowItEnded) { EXPECT_EQ(checkStartedPrograms(), ""); }

// Where pidfd_open fails (a kernel before 5.3, a container's seccomp profile), a thread
// waits for the program instead, and every promise holds the same.
TEST(ProcessTest, AStartedProgramKeepsItsPromisesWithoutAPidfd) {
  for (int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    testing::ChildReport report = testing::runInForkedChild([error]() -> std::string {
      std::string why;
      const long pidfdOpen[] = {SYS_pidfd_open};
      if (!testing::makeSystemCallsFail(pidfdOpen, error, why)) return "skip: " + why;
      if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0) return "pidfd_open still works";
      return checkStartedPrograms();
    });
    ASSERT_EQ(report.exitStatus, 0) << report.text;
    if (report.text.starts_with("skip: ")) GTEST_SKIP() << report.text;
    EXPECT_EQ(report.text, "");
  }
}

// Without a pidfd, and with no thread to be had to wait for the program (the address
// space or the tasks used up), the start fails saying why, and the program is ended and
// waited for: nothing crashes, and no child is left behind.
TEST(ProcessTest, AStartedProgramThatNoThreadCanWaitForIsEndedAndTheStartFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory takes no limit on the address space";
#else
  testing::ChildReport report = testing::runInForkedChild([]() -> std::string {
    std::string why;
    const long pidfdOpen[] = {SYS_pidfd_open};
    if (!testing::makeSystemCallsFail(pidfdOpen, ENOSYS, why)) return "skip: " + why;
    // Room for the spawn's small stack, none for a thread's (8 MiB by default).
    std::ifstream status("/proc/self/status");
    std::uint64_t kibibytes = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) kibibytes = std::stoull(line.substr(7));
    }
    rlimit tight{.rlim_cur = (kibibytes + 2048) * 1024, .rlim_max = RLIM_INFINITY};
    if (kibibytes == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) return "skip: no limit on the address space";
    try {
      std::thread probe([] {});
      probe.join();
      return "skip: a thread still starts under the limit";
    } catch (const std::system_error&) {
    }
    std::expected<StartedProgram, Error> started = startProgram({"sleep", "30"}, {});
    std::string failures;
    if (started) failures += "started, with no way to wait for it\n";
    int waited = 0;
    if (::waitpid(-1, &waited, WNOHANG) != -1 || errno != ECHILD) failures += "a child is left behind\n";
    return failures;
  });
  if (report.text.starts_with("skip: ")) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.signal, 0) << "the start crashed";
  EXPECT_EQ(report.exitStatus, 0) << report.text;
  EXPECT_EQ(report.text, "");
#endif
}

TEST(ProcessTest, AProgramGetsAGroupOfItsOwnOrStaysInOurs) {
  testing::TemporaryDirectory scratch;
  // The fifth field of /proc/PID/stat is the process group.
  const std::vector<std::string> printGroup = {"sh", "-c", "cut -d' ' -f5 /proc/$$/stat"};
  for (ProgramOptions::Group group : {ProgramOptions::Group::own, ProgramOptions::Group::inherited}) {
    bool own = group == ProgramOptions::Group::own;
    SCOPED_TRACE(own ? "own" : "inherited");
    Printed printed = capture(scratch.path(), [&] {
      runProgram(printGroup, {.output = ProgramOptions::Output::standardOutput, .group = group});
    });
    EXPECT_EQ(printed.standardOutput == std::to_string(::getpgrp()) + "\n", !own) << printed.standardOutput;
  }
}

}  // namespace
}  // namespace zarvo
