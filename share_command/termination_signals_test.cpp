// How a termination signal ends the command, in a forked child that takes it as the
// command does: in the main queue while the share runs, when the share ends with one
// pending, and once only the output is left, also while that output waits for a reader
// that stopped reading; each ends the process by the same signal, with one line written
// by the one `writeOut`, and one ignored at the start stays ignored.
#include "share_command/termination_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/main_queue.h"
#include "share_command/ending_output.h"
#include "share_command/share_ending.h"
#include "share_command/standard_streams.h"
#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// An ending that tells `line` and prints `printed`.
Ending endingTelling(std::string line, std::string printed = "") {
  Ending ending;
  ending.told.push_back(std::move(line));
  ending.printed = std::move(printed);
  return ending;
}

enum class Phase {
  whileTheShareRuns,        // Taken by the main queue's loop.
  pendingWhenTheShareEnds,  // Arrived outside the loop: taken as the output begins.
  onceOnlyTheOutputIsLeft,  // Taken by the output, before its next step.
};

TEST(TerminationSignalsTest, ASignalEndsTheCommandBySameSignalWithOneLine) {
  struct Case {
    const char* name;
    int signal;
    Phase phase;
    bool ignoredAtTheStart;
    const char* manifest;  // Named for the signal; null: none.
    int endedBy;           // 0: the process lives on.
    const char* says;      // On standard error.
  };
  const Case cases[] = {
      {"SIGINT while the share runs", SIGINT, Phase::whileTheShareRuns, false, nullptr, SIGINT,
       "zarvo-share: ended by signal 2 (Interrupt)\n"},
      {"SIGTERM while the share runs", SIGTERM, Phase::whileTheShareRuns, false, nullptr, SIGTERM,
       "zarvo-share: ended by signal 15 (Terminated)\n"},
      {"SIGHUP while the share runs", SIGHUP, Phase::whileTheShareRuns, false, nullptr, SIGHUP,
       "zarvo-share: ended by signal 1 (Hangup)\n"},
      {"a manifest named, but nothing running that could deliver it", SIGTERM, Phase::whileTheShareRuns, false,
       "/data/ZarvoShare/share-1.json", SIGTERM, "zarvo-share: ended by signal 15 (Terminated)\n"},
      {"SIGTERM pending when the share ends", SIGTERM, Phase::pendingWhenTheShareEnds, false, nullptr, SIGTERM,
       "zarvo-share: ended by signal 15 (Terminated)\n"},
      {"SIGINT once only the output is left", SIGINT, Phase::onceOnlyTheOutputIsLeft, false, nullptr, SIGINT,
       "zarvo-share: ended by signal 2 (Interrupt)\n"},
      {"SIGHUP ignored at the start (nohup), while the share runs", SIGHUP, Phase::whileTheShareRuns, true, nullptr, 0,
       "zarvo-share: the share's line\n"},
      {"SIGHUP ignored at the start, once only the output is left", SIGHUP, Phase::onceOnlyTheOutputIsLeft, true,
       nullptr, 0, "zarvo-share: the share's line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory directory;
    const std::string errorFile = (directory.path() / "stderr").string();
    testing::ChildReport report = testing::runInForkedChild([&]() -> std::string {
      int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (error < 0 || ::dup2(error, STDERR_FILENO) < 0) return "no standard error";
      if (c.ignoredAtTheStart) ::signal(c.signal, SIG_IGN);
      StandardStreams::setUp();
      takeTerminationSignalsInTheMainQueue();
      if (c.manifest) nameManifestAtASignal(c.manifest);
      if (c.phase == Phase::onceOnlyTheOutputIsLeft) takeTerminationSignalsAsTheyCome();
      ::raise(c.signal);
      if (c.phase == Phase::whileTheShareRuns && !c.ignoredAtTheStart) {
        // A deadline only so that a signal never taken fails the case rather than hang it.
        MainQueue::shared().runUntil([] { return false; }, MainQueue::Clock::now() + 30s);
      }
      // Once only the output is left, the main queue runs no more.
      if (c.phase != Phase::onceOnlyTheOutputIsLeft) MainQueue::shared().runUntilIdle();
      Destination nowhereElse;
      (void)writeOut(endingTelling("the share's line"), nowhereElse);
      return "lived on";
    });
    std::ifstream file(errorFile);
    const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (c.endedBy != 0) {
      EXPECT_EQ(report.signal, c.endedBy) << report.text;
    } else {
      EXPECT_EQ(report.exitStatus, 0);
      EXPECT_EQ(report.text, "lived on");
    }
    EXPECT_EQ(said, c.says);
  }
}

// A standard output that takes nothing more (a pipe whose reader never reads) keeps no
// signal from ending the command: the summary's wait for that reader wakes for the
// signal, whose line follows what was told before, byte for byte.
TEST(TerminationSignalsTest, ASignalEndsTheOutputThatWaitsForAPipeNobodyReads) {
  struct Case {
    int signal;
    const char* says;  // On standard error.
  };
  const Case cases[] = {
      {SIGINT, "zarvo-share: the share's line\nzarvo-share: ended by signal 2 (Interrupt)\n"},
      {SIGTERM, "zarvo-share: the share's line\nzarvo-share: ended by signal 15 (Terminated)\n"},
      {SIGHUP, "zarvo-share: the share's line\nzarvo-share: ended by signal 1 (Hangup)\n"},
  };
  // What `fd` gives until `until` has come (the end of its input when empty).
  auto readFrom = [](int fd, std::string_view until) {
    std::string text;
    char byte = 0;
    while ((until.empty() || !text.ends_with(until)) && ::read(fd, &byte, 1) == 1) text += byte;
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    int output[2];
    int error[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
    // Filled, and blocking again, as a shell hands a pipe on.
    ASSERT_EQ(::fcntl(output[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(output[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(output[1], F_SETFL, 0), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Gone with the test, should the case fail by the suite's time-out.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(99);
      if (::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(error[1], STDERR_FILENO) < 0) ::_exit(99);
      StandardStreams& streams = StandardStreams::setUp();
      takeTerminationSignalsInTheMainQueue();
      // A wait that the signal did not wake would outlast the suite's time-out, and so
      // fail the case; one that it wakes ends at once.
      Destination destination;
      destination.deadline = std::chrono::steady_clock::now() + 1h;
      streams.setDeadline(destination.deadline);
      (void)writeOut(endingTelling("the share's line", "Link: zarvo://share\n"), destination);
      ::_exit(0);
    }
    ::close(output[1]);
    ::close(error[1]);
    // Once the line told before it has come, the summary waits for the pipe.
    std::string said = readFrom(error[0], "the share's line\n");
    ::kill(child, c.signal);
    said += readFrom(error[0], "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "the wait status " << status;
    EXPECT_EQ(said, c.says);
    ::close(output[0]);
    ::close(error[0]);
  }
}

}  // namespace
}  // namespace zarvo
