// How a termination signal ends the command, in a forked child that takes it as the
// command does: in the main queue while the share runs, when the share ends with one
// pending, and as it comes once only the output is left; each ends the process by the
// same signal, with one line, and one ignored at the start stays ignored.
#include "share_command/termination_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/main_queue.h"
#include "share_command/standard_streams.h"
#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

enum class Phase {
  whileTheShareRuns,         // Taken by the main queue's loop.
  pendingWhenTheShareEnds,   // Arrived outside the loop: taken when only the output is left.
  onceOnlyTheOutputIsLeft,   // Taken by the handler as it comes.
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
       ""},
      {"SIGHUP ignored at the start, once only the output is left", SIGHUP, Phase::onceOnlyTheOutputIsLeft, true,
       nullptr, 0, ""},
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
      MainQueue::shared().runUntilIdle();
      if (c.phase == Phase::pendingWhenTheShareEnds) takeTerminationSignalsAsTheyCome();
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

}  // namespace
}  // namespace zarvo
