// Tests of the broker with real processes: a test program stands in for the opener, the
// workspace and the notification helper, and records how it was run in a directory
// outside the share directory (where a confined process could not write).
#include "sandbox/broker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "base/file_descriptor.h"
#include "base/system.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "sandbox/broker_service.h"
#include "sandbox/sandbox.h"
#include "testing/file_fixtures.h"
#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Outcome = BrokerAnswer::Outcome;

// Turns a wait for something that never comes into a failed test.
constexpr auto kGuard = std::chrono::seconds(60);

// Asks `done` before the first sleep, so a condition that already holds costs no wait, and then
// about every 10 ms. It gives false once the guard time is over, and the caller must turn that
// into a failure. The steady clock keeps a change of the system time from moving the deadline.
bool waitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The stream is a temporary, closed and flushed at the end of its statement, before the mode
// changes. The mode is set afterwards because a new file's mode depends on the umask.
void writeFile(const fs::path& path, std::string_view contents, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << contents;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// A share directory with one manifest in it, the test program, and where it records.
class BrokerScene {
 public:
  // The program is a shell script that first appends its role and arguments to "ran", then acts by
  // mode. "exit" matches no branch and so ends with status 0. The sleeping modes record their pid
  // and then exec sleep, which keeps that pid, so a signal to the recorded pid reaches the
  // sleeping process itself.
  BrokerScene() {
    fs::create_directory(share());
    fs::permissions(share(), fs::perms::owner_all);
    fs::create_directory(records());
    manifest_ = share() / newManifestFileName();
    writeFile(manifest_, "{}");
    // $1: the role it plays, $2: what it does; the rest is what it was given.
    writeFile(
        program(),
        "#!/bin/sh\n"
        "records='" +
            records().string() +
            "'\n"
            "role=$1 mode=$2\n"
            "shift 2\n"
            "printf '%s %s\\n' \"$role\" \"$*\" >> \"$records/ran\"\n"
            "running() { echo $$ > \"$records/.running-$$\"; mv \"$records/.running-$$\" \"$records/running-$$\"; }\n"
            "case \"$mode\" in\n"
            "  exit3) exit 3 ;;\n"
            "  sleep) running; exec sleep 600 ;;\n"
            "  grandchild)\n"
            "    (while kill -0 $$ 2>/dev/null; do sleep 0.02; done; echo survived > \"$records/grandchild\") &\n"
            "    running; exec sleep 600 ;;\n"
            "esac\n",
        0700);
  }

  fs::path root() const { return root_.path(); }
  fs::path share() const { return root_.path() / "ZarvoShare"; }
  fs::path records() const { return root_.path() / "records"; }
  fs::path program() const { return root_.path() / "program"; }
  const fs::path& manifest() const { return manifest_; }

  static std::string linkTo(const fs::path& manifest) { return handOffLink(manifest.string())->absoluteString(); }
  std::string link() const { return linkTo(manifest_); }

  // The test program as the opener and the workspace, doing `mode`, and as the
  // notification helper, exiting.
  BrokerSettings settings(std::string_view mode, std::vector<fs::path> made = {}) const {
    // Builds the start of a command line: program, role, mode. What a request adds comes after it
    // and is all the script records once it has shifted two away, so opening a link in the role
    // "opener" leaves the line "opener LINK".
    auto role = [this](std::string name, std::string_view what) {
      return std::vector<std::string>{program().string(), std::move(name), std::string(what)};
    };
    return {.shareDirectory = share(),
            .madeDirectories = std::move(made),
            // As the command makes it, without its ownership checks.
            .makeDirectory = [](const fs::path& directory, std::vector<fs::path>& made) -> std::expected<void, Error> {
              // Climbs from the wanted directory to the nearest ancestor that exists, putting each
              // missing one at the front, so that parents are made before children. With /a there
              // and /a/b/c wanted, `making` becomes /a/b, /a/b/c.
              std::error_code error;
              fs::path missing = directory;
              std::vector<fs::path> making;
              while (!fs::exists(missing, error)) {
                making.insert(making.begin(), missing);
                missing = missing.parent_path();
              }
              for (const fs::path& one : making) {
                // Each directory is added to `made` right after its own mkdir. If a later one
                // fails, the list still names those that now exist.
                if (auto madeOne = system::mkdir(one.c_str(), 0700, one.string()); !madeOne) return madeOne;
                made.push_back(one);
              }
              return {};
            },
            .opener = role("opener", mode),
            .workspace = role("workspace", mode),
            .notifier = role("notifier", "exit")};
  }

  // What the test program recorded, one line a run.
  std::string ran() const { return testing::readFile(records() / "ran"); }

  // The pids of the test programs running in a "sleep" or "grandchild" mode.
  std::vector<pid_t> running() const {
    // The script writes its pid under a dotted name and then renames the file, so a name starting
    // with "running-" already has its whole pid inside. Nothing removes these files when a program
    // ends: the result counts the programs that have started, not those still alive.
    std::vector<pid_t> pids;
    for (const fs::directory_entry& entry : fs::directory_iterator(records())) {
      if (entry.path().filename().string().starts_with("running-")) {
        pids.push_back(std::stoi(testing::readFile(entry.path())));
      }
    }
    return pids;
  }

 private:
  testing::TemporaryDirectory root_;
  fs::path manifest_;
};

// Polls the broker's descriptor, as a loop with other things to wait for would, until
// the answer to `id` comes.
std::expected<BrokerAnswer, Error> pollFor(Broker& broker, RequestId id) {
  // Looks for the answer before it polls, since another thread may already have read it off the
  // socket. The poll's own result is not needed: whether it woke for data or after its second, the
  // loop asks again and checks the deadline.
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    // There are three results to tell apart: an error, no answer yet (an empty optional), and the
    // answer itself.
    std::expected<std::optional<BrokerAnswer>, Error> answer = broker.answerIfArrived(id);
    if (!answer) return std::unexpected(answer.error());
    if (*answer) return std::move(**answer);
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(Error("the test", "no answer came"));
    pollfd readable{.fd = broker.descriptor(), .events = POLLIN, .revents = 0};
    ::poll(&readable, 1, 1000);
  }
}

// Folds the three ways a request can go into one string, so that a test compares a single value:
// "exited with status 0", "refused: ..." or "failed: ...".
std::string described(const std::expected<ProgramEnd, Error>& end) {
  return end ? end->description() : (end.error().isRefusal() ? "refused: " : "failed: ") + end.error().message();
}

// The confining is done in a forked child because a Landlock restriction cannot be lifted again
// and would bind the later tests. The broker must be started before confineProcess: a process
// inherits the restrictions of the one that forks it, so a broker started afterwards would be
// confined too.
TEST(BrokerTest, WhatItRunsIsNotConfinedByTheSandboxOfTheProcessThatAsks) {
  if (!landlockABI()) GTEST_SKIP() << "no Landlock: " << landlockABI().error().message();
  for (OpenKind kind : {OpenKind::opener, OpenKind::workspace}) {
    std::string role = kind == OpenKind::opener ? "opener" : "workspace";
    SCOPED_TRACE(role);
    BrokerScene scene;
    testing::ChildReport report = testing::runInForkedChild([&]() -> std::string {
      std::expected<Broker, Error> broker = Broker::start(scene.settings("exit"));
      if (!broker) return "no broker: " + broker.error().message();
      // Writing is granted in the share directory alone. The records directory lies beside it, so
      // a record there can come only from a process outside this sandbox.
      SandboxPolicy policy{.writableDirectory = scene.share(), .readablePaths = {}};
      if (auto status = confineProcess(policy, Enforcement::required); !status) {
        return "not confined: " + status.error().message();
      }
      // Confined, this process could not have written the record itself.
      int own = ::open((scene.records() / "own").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      // `own` was tried after the confinement, and -1 means it was denied. Both halves go into one
      // text because the child can report only a string to the test process.
      return described(broker->open(kind, scene.link())) + (own < 0 ? "; itself denied" : "; itself allowed");
    });
    // The denial and the record belong together: the asking process could not write there, and the
    // program it asked for did.
    EXPECT_EQ(report.text, "exited with status 0; itself denied");
    EXPECT_EQ(scene.ran(), role + " " + scene.link() + "\n");
  }
}

// Each link differs from an acceptable one in one respect, so the reason can name the rule that it
// broke. Both kinds of open are asked for, as each must apply the check, and afterwards the same
// broker must still open the good manifest.
TEST(BrokerTest, ALinkIsOpenedOnlyWhenItsManifestIsTheSharesOwn) {
  struct Case {
    std::string_view name;
    std::string (*link)(const BrokerScene& scene);  // Makes what the link points at.
    std::string_view refusal;                       // A part of the reason.
  };
  static const auto cases = std::to_array<Case>({
      {"a manifest in another directory",
       [](const BrokerScene& scene) {
         // The name and the file are as a manifest's should be. Only the place is wrong.
         fs::path elsewhere = scene.root() / newManifestFileName();
         writeFile(elsewhere, "{}");
         return BrokerScene::linkTo(elsewhere);
       },
       "does not lie in the share directory"},
      {"a manifest in a subdirectory of the share directory",
       [](const BrokerScene& scene) {
         fs::create_directory(scene.share() / "sub");
         // Lying somewhere below the share directory is not enough: the file must be directly in
         // it.
         fs::path below = scene.share() / "sub" / newManifestFileName();
         writeFile(below, "{}");
         return BrokerScene::linkTo(below);
       },
       "does not lie in the share directory"},
      {"a path that climbs out of the share directory",
       [](const BrokerScene& scene) {
         fs::path outside = scene.root() / newManifestFileName();
         writeFile(outside, "{}");
         // As text this path begins with the share directory, but ".." leads to its parent. A
         // comparison of prefixes would take it as inside.
         return BrokerScene::linkTo(scene.share() / ".." / outside.filename());
       },
       "does not lie in the share directory"},
      {"a symbolic link to a manifest",
       [](const BrokerScene& scene) {
         fs::path link = scene.share() / newManifestFileName();
         // The target is the share's real manifest, so the refusal is for the link itself and not
         // for where it leads.
         fs::create_symlink(scene.manifest(), link);
         return BrokerScene::linkTo(link);
       },
       "is a symbolic link"},
      {"a FIFO",
       [](const BrokerScene& scene) {
         // A plain open of a FIFO for reading waits for a writer, so a broker that opened one
         // without care could hang here rather than answer.
         fs::path fifo = scene.share() / newManifestFileName();
         ::mkfifo(fifo.c_str(), 0600);
         return BrokerScene::linkTo(fifo);
       },
       "is not a regular file"},
      {"another user's file",
       [](const BrokerScene& scene) {
         fs::path theirs = scene.share() / newManifestFileName();
         writeFile(theirs, "{}");
         // Giving a file away needs privilege. Without it the case returns this text in place of a
         // link, and the loop below recognises the "chown: " prefix and passes over the case.
         if (::chown(theirs.c_str(), 65534, 65534) != 0) return std::string("chown: ") + std::strerror(errno);
         return BrokerScene::linkTo(theirs);
       },
       "belongs to user 65534"},
      {"a file others can write",
       [](const BrokerScene& scene) {
         fs::path writable = scene.share() / newManifestFileName();
         // Mode 0602 gives others write permission and the group none, so the bit for others must
         // count by itself.
         writeFile(writable, "{}", 0602);
         return BrokerScene::linkTo(writable);
       },
       "can be written by group or others"},
      {"a file not named as a manifest",
       [](const BrokerScene& scene) {
         // The extension is right, but the name lacks the "share-<UUID>" form.
         writeFile(scene.share() / "notes.json", "{}");
         return BrokerScene::linkTo(scene.share() / "notes.json");
       },
       "is not named as a manifest is"},
      {"a manifest that is not there",
       [](const BrokerScene& scene) { return BrokerScene::linkTo(scene.share() / newManifestFileName()); },
       "No such file or directory"},
      {"a link that is not a hand-off link", [](const BrokerScene&) { return std::string("https://example.com/"); },
       "link"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScene scene;
    std::string link = c.link(scene);
    if (link.starts_with("chown: ")) {
      std::cout << "not checked, " << c.name << ": " << link << "\n";
      continue;
    }
    std::expected<Broker, Error> broker = Broker::start(scene.settings("exit"));
    ASSERT_TRUE(broker) << broker.error().message();
    for (OpenKind kind : {OpenKind::opener, OpenKind::workspace}) {
      std::expected<ProgramEnd, Error> end = broker->open(kind, link);
      ASSERT_FALSE(end) << end->description();
      EXPECT_TRUE(end.error().isRefusal()) << end.error().message();
      EXPECT_NE(end.error().message().find(c.refusal), std::string::npos) << end.error().message();
    }
    EXPECT_EQ(scene.ran(), "");
    // The share's own manifest still opens: the refusal was the link's.
    EXPECT_EQ(described(broker->open(OpenKind::opener, scene.link())), "exited with status 0");
  }
}

// A program that runs and exits with 3 is a result, not an error: the status comes back as a
// ProgramEnd. Errors are for programs that could not be run at all, as in the second half.
TEST(BrokerTest, AnOpenAnswersWithHowTheProgramEnded) {
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("exit3"));
  ASSERT_TRUE(broker) << broker.error().message();
  EXPECT_EQ(described(broker->open(OpenKind::opener, scene.link())), "exited with status 3");

  BrokerSettings unstartable = scene.settings("exit");
  // The broker starts all the same with a program that does not exist. The mistake shows only when
  // an open is asked for.
  unstartable.opener = {(scene.root() / "no-such-program").string()};
  unstartable.workspace = {};
  broker = Broker::start(unstartable);
  ASSERT_TRUE(broker) << broker.error().message();
  std::expected<ProgramEnd, Error> end = broker->open(OpenKind::opener, scene.link());
  ASSERT_FALSE(end);
  // The link was acceptable, so this must count as a failure and not as a refusal, which the
  // checks on a link give.
  EXPECT_FALSE(end.error().isRefusal());
  EXPECT_NE(end.error().message().find("cannot be started"), std::string::npos) << end.error().message();
  end = broker->open(OpenKind::workspace, scene.link());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "no program was given for it");
}

// In this mode the opener leaves a background shell that tests the opener's pid until it is gone
// and then writes "grandchild". That file therefore proves two things: the opener ended, and what
// it started lived on. A killed process keeps its pid until it is reaped, so the file also waits
// for the broker to reap the opener.
TEST(BrokerTest, EndingKillsTheProgramItselfButNotWhatItStarted) {
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("grandchild"));
  ASSERT_TRUE(broker) << broker.error().message();
  // `send` returns without waiting for the program to end, which `open` would do. The id it gives
  // back, not the 0 put in here, is what the later wait must name.
  std::expected<RequestId, Error> open =
      broker->send({.id = 0, .kind = RequestKind::openWithOpener, .arguments = {scene.link()}});
  ASSERT_TRUE(open) << open.error().message();
  // The end must come after the opener has recorded itself. By then its background shell is
  // started; an earlier kill could leave no grandchild to look for.
  ASSERT_TRUE(waitUntil([&] { return scene.running().size() == 1; })) << "the opener did not start";

  std::expected<std::size_t, Error> ended = broker->endRunning();
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(*ended, 1U);
  // The open gets its own answer even though another request ended the program, so whoever waits
  // for it is not left hanging.
  std::expected<BrokerAnswer, Error> answer = broker->wait(*open);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(described(programEndOf(*answer)), "was ended by signal 9 (Killed)");
  // The grandchild writes only once the opener is gone.
  EXPECT_TRUE(waitUntil([&] { return fs::exists(scene.records() / "grandchild"); }))
      << "what the opener started was ended with it";
}

// Fills the broker with sleeping programs, asks for one too many, ends them all, and then shows
// that the end is lasting: no program runs any longer, yet a further open is turned down.
TEST(BrokerTest, AtMostFourProgramsRunAtOnceAndNoOpenStartsAfterTheEnd) {
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("sleep"));
  ASSERT_TRUE(broker) << broker.error().message();
  std::vector<RequestId> opens;
  for (std::size_t i = 0; i < kMaxBrokerPrograms; ++i) {
    std::expected<RequestId, Error> open =
        broker->send({.id = 0, .kind = RequestKind::openWithOpener, .arguments = {scene.link()}});
    ASSERT_TRUE(open) << open.error().message();
    opens.push_back(*open);
  }
  // Waits until all four have recorded themselves, so that the next open surely meets a full
  // broker.
  ASSERT_TRUE(waitUntil([&] { return scene.running().size() == kMaxBrokerPrograms; }));
  // The four running are openers and this one is a workspace: the limit counts both kinds
  // together.
  std::expected<ProgramEnd, Error> fifth = broker->open(OpenKind::workspace, scene.link());
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message(), "4 programs are running already");

  std::expected<std::size_t, Error> ended = broker->endRunning();
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(*ended, kMaxBrokerPrograms);
  // Each of the four opens is answered separately, beside the one answer to the end request that
  // gives their number.
  for (RequestId open : opens) {
    std::expected<BrokerAnswer, Error> answer = broker->wait(open);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->outcome, Outcome::signalled);
  }
  std::expected<ProgramEnd, Error> late = broker->open(OpenKind::opener, scene.link());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the share has ended what it ran, and opens nothing more");
  // Ending again is no error. With nothing left to end, the count is 0.
  EXPECT_EQ(broker->endRunning(), 0U);
  // How the share ended is still told.
  EXPECT_EQ(described(broker->notify({"Not shared", "it timed out"})), "exited with status 0");
}

// The words reach the helper as separate arguments, which the script joins with spaces in its
// record. Five words are one over the limit of 4 and must be refused before the helper runs.
TEST(BrokerTest, ANotificationRunsTheHelperWithItsWordsAndNothingBeyondTheBounds) {
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("exit"));
  ASSERT_TRUE(broker) << broker.error().message();
  EXPECT_EQ(described(broker->notify({"Shared with Zarvo", "2 items", "mail-send"})), "exited with status 0");
  std::expected<ProgramEnd, Error> tooMany = broker->notify({"a", "b", "c", "d", "e"});
  ASSERT_FALSE(tooMany);
  EXPECT_TRUE(tooMany.error().isRefusal());
  EXPECT_NE(tooMany.error().message().find("takes at most 4"), std::string::npos) << tooMany.error().message();
  // One line for two calls: the refused notification left no trace.
  EXPECT_EQ(scene.ran(), "notifier Shared with Zarvo 2 items mail-send\n");
}

// A forked process stands in for the confined one: when it ends, its end of the socket
// closes, and the broker (which the test process adopts, as a subreaper) must end the
// opener and exit.
TEST(BrokerTest, TheBrokerEndsWhatItRunsAndExitsWhenTheSocketCloses) {
  // Without this the orphaned broker would pass to init or another subreaper, and the waitpid
  // below would fail with ECHILD. It must be set before the middle process ends, since that is
  // when the broker gets its new parent.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  BrokerScene scene;
  testing::ChildReport report = testing::runInForkedChild([&]() -> std::string {
    std::expected<Broker, Error> broker = Broker::start(scene.settings("sleep"));
    if (!broker) return "no broker: " + broker.error().message();
    if (!broker->send({.id = 0, .kind = RequestKind::openWithOpener, .arguments = {scene.link()}})) return "no send";
    if (!waitUntil([&] { return scene.running().size() == 1; })) return "the opener did not start";
    // The pid is read before the broker is moved from, and travels back to the test as text.
    pid_t process = broker->process();
    // Kept to the end, as by a process that dies holding it: letting go would close
    // the socket and wait for the broker here.
    new Broker(std::move(*broker));
    return std::to_string(process);
  });
  pid_t brokerProcess = 0;
  // On failure the report holds a sentence such as "no send" instead of a number. stoi then
  // throws, and the assertion prints that sentence.
  ASSERT_NO_THROW(brokerProcess = std::stoi(report.text)) << report.text;
  ASSERT_EQ(scene.running().size(), 1U);
  pid_t opener = scene.running().front();

  int status = 0;
  // WNOHANG makes each try return at once, so a broker that does not exit fails the test after the
  // guard time instead of blocking it. waitUntil stops at the first success, so the broker is
  // reaped just once.
  ASSERT_TRUE(waitUntil([&] { return ::waitpid(brokerProcess, &status, WNOHANG) == brokerProcess; }))
      << "the broker did not exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  // The broker reaped the opener before it exited.
  EXPECT_EQ(::kill(opener, 0), -1);
  // ESRCH means that not even a zombie is left. Had the broker exited without reaping the opener,
  // this process would have adopted it as a subreaper, and its pid would still be found.
  EXPECT_EQ(errno, ESRCH);
}

// Moving a broker onto another must first end the one being replaced and then take over the
// other's socket and process. Both pids are kept beforehand, because the move leaves neither
// object to ask for the first.
TEST(BrokerTest, LettingGoOfABrokerEndsItsProcess) {
  BrokerScene scene;
  std::expected<Broker, Error> first = Broker::start(scene.settings("exit"));
  std::expected<Broker, Error> second = Broker::start(scene.settings("exit"));
  ASSERT_TRUE(first && second);
  pid_t firstProcess = first->process();
  pid_t secondProcess = second->process();
  *first = std::move(*second);
  // Reaped: the first broker's pid names no process any more.
  EXPECT_EQ(::kill(firstProcess, 0), -1);
  // The surviving broker is the second one, and it must still serve requests through its new
  // owner.
  EXPECT_EQ(first->process(), secondProcess);
  EXPECT_EQ(described(first->open(OpenKind::opener, scene.link())), "exited with status 0");
}

// The broker is told which directories were made for the share and tries to remove them from the
// inside out: the share directory, then its parent. The first one that cannot go stops it with an
// error, and the outer one then stays as well.
TEST(BrokerTest, OnlyDirectoriesMadeForTheShareGoAndOnlyWhenEmptyAndNoOtherShareHoldsThem) {
  struct Case {
    std::string_view name;
    bool madeWithItsParent;  // Else there before.
    bool manifestStays;
    bool parentHoldsMore;
    bool heldByAnotherShare;
    bool replacedOnceStarted;  // Removed, and another directory made in its place.
    // The number of directories that are gone afterwards. When the removal stops with an error the
    // call returns no count, so this is checked on the file system instead.
    std::size_t removed;
    int stoppedBy;  // The errno of what stopped the removal; 0: none did.
  };
  // The third case shows why both numbers are needed: the empty share directory goes, which makes
  // 1, and then its parent, still holding notes.txt, stops the removal with ENOTEMPTY.
  constexpr auto cases = std::to_array<Case>({
      {"made with its parent, left empty", true, false, false, false, false, 2, 0},
      {"made, with a manifest", true, true, false, false, false, 0, ENOTEMPTY},
      {"made, its parent holding something else", true, false, true, false, false, 1, ENOTEMPTY},
      {"made, held by a share beside it", true, false, false, true, false, 0, EWOULDBLOCK},
      {"made, another directory in its place since", true, false, false, false, true, 0, EEXIST},
      {"there before, empty", false, false, false, false, false, 0, 0},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScene scene;
    // The share directory, and the parent made with it.
    const fs::path parent = scene.root() / "data";
    const fs::path share = parent / "ZarvoShare";
    fs::create_directories(share);
    const fs::path manifest = share / newManifestFileName();
    if (c.manifestStays) writeFile(manifest, "{}");
    if (c.parentHoldsMore) writeFile(parent / "notes.txt", "the user's");
    // Declared outside the `if` so that the descriptor, and the lock with it, lasts until the end
    // of the case.
    FileDescriptor beside;
    if (c.heldByAnotherShare) {
      beside = FileDescriptor(::open(share.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // A flock belongs to the open file it was taken on, so this separate open counts as another
      // holder even on the same directory. A shared lock is enough to stop the removal, which
      // reports EWOULDBLOCK rather than waiting.
      ASSERT_EQ(::flock(beside.get(), LOCK_SH), 0);
    }
    BrokerSettings settings =
        scene.settings("exit", c.madeWithItsParent ? std::vector{parent, share} : std::vector<fs::path>{});
    // Takes the place of the scene's own share directory, so that the case works in one whose
    // parent was made with it.
    settings.shareDirectory = share;
    std::expected<Broker, Error> broker = Broker::start(settings);
    ASSERT_TRUE(broker) << broker.error().message();
    if (c.replacedOnceStarted) {
      // The new directory has the same path and is just as empty, but it is not the one the broker
      // started with. It may be someone else's, so the path alone must not decide.
      fs::remove(share);
      fs::create_directory(share);
    }
    std::expected<std::size_t, Error> removal = broker->removeMadeDirectoriesIfEmpty();
    if (c.stoppedBy == 0) {
      ASSERT_TRUE(removal) << removal.error().message();
      EXPECT_EQ(*removal, c.removed);
    } else {
      ASSERT_FALSE(removal) << *removal;
      EXPECT_EQ(removal.error().errorNumber(), c.stoppedBy) << removal.error().message();
    }
    // The share directory goes first, so any count above 0 means it is gone. The parent is gone
    // only at 2.
    EXPECT_EQ(fs::exists(share), c.removed == 0);
    EXPECT_EQ(fs::exists(parent), c.removed < 2);
    EXPECT_EQ(fs::exists(manifest), c.manifestStays);
  }
}

// A share directory removed while the share runs: the broker makes it again, as it
// was made, opens it, and makes and opens only the files a share makes there.
TEST(BrokerTest, AShareDirectoryRemovedMeanwhileIsMadeAgainAndOnlyTheSharesFilesAreOpenedInIt) {
  // First the directory is removed under a running broker, and the broker must make it, fill it
  // and at last remove it again. Then a directory made by the test itself holds a series of
  // entries that the broker must not open.
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("exit"));
  ASSERT_TRUE(broker) << broker.error().message();
  fs::remove_all(scene.share());
  std::expected<FileDescriptor, Error> directory = broker->openShareDirectory();
  ASSERT_TRUE(directory) << directory.error().message();
  // The word `struct` is needed because the function `stat` has the same name.
  struct stat status {};
  ASSERT_EQ(::fstat(directory->get(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask 07777 drops the file type from st_mode and keeps the permission bits together with
  // set-user-id, set-group-id and sticky, so none of these may be set either.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const std::string manifest = newManifestFileName();
  std::expected<FileDescriptor, Error> created = broker->createShareFile(manifest);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(::write(created->get(), "{}", 2), 2);
  ASSERT_EQ(::fstat(created->get(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::readFile(scene.share() / manifest), "{}");
  // The name is one this broker made itself, and even so it must not make it twice: an existing
  // file is neither emptied nor opened, and the answer is EEXIST.
  std::expected<FileDescriptor, Error> again = broker->createShareFile(manifest);
  ASSERT_FALSE(again) << "made over a file that is there";
  EXPECT_EQ(again.error().errorNumber(), EEXIST);
  std::expected<FileDescriptor, Error> read = broker->openShareFile(manifest);
  ASSERT_TRUE(read) << read.error().message();
  char bytes[4] = {};
  EXPECT_EQ(::read(read->get(), bytes, sizeof bytes), 2);
  // What the share made again is the share's to take away.
  EXPECT_EQ(fs::exists(scene.share() / manifest) && fs::remove(scene.share() / manifest), true);
  directory = FileDescriptor();
  std::expected<std::size_t, Error> removal = broker->removeMadeDirectoriesIfEmpty();
  ASSERT_TRUE(removal) << removal.error().message();
  // The settings listed no directory as made, so this 1 comes from the one the broker made again
  // during the run: it joined those made for the share.
  EXPECT_EQ(*removal, 1u);
  EXPECT_FALSE(fs::exists(scene.share()));
  // The cases below need a directory to put their entries in. This one is made by the test and not
  // by the broker.
  fs::create_directory(scene.share());

  struct Case {
    std::string_view name;
    // A std::function, because these lambdas capture the scene and `elsewhere`, which a plain
    // function pointer could not hold.
    std::function<std::string()> make;  // The name asked for.
    bool create;
    int error;  // 0: a refusal.
  };
  const fs::path elsewhere = scene.root() / "elsewhere";
  const std::vector<Case> cases = {
      {"a name the share never gives", [] { return std::string("notes.txt"); }, true, 0},
      {"a name that climbs out", [] { return "../" + newManifestFileName(); }, true, 0},
      {"a link named as a manifest, pointing out",
       [&] {
         std::string name = newManifestFileName();
         // `elsewhere` does not exist at this point, so the link dangles. Creating through it
         // would make a file outside the share directory; EEXIST shows that the link itself counts
         // as the existing entry.
         fs::create_symlink(elsewhere, scene.share() / name);
         return name;
       },
       true, EEXIST},
      {"a link named as a manifest, to read",
       [&] {
         // Here the target does exist and can be read, so following the link would succeed. The
         // failure shows that it was not followed.
         writeFile(elsewhere, "{}");
         std::string name = newManifestFileName();
         fs::create_symlink(elsewhere, scene.share() / name);
         return name;
       },
       false, ENXIO},
      {"a FIFO named as a stored copy",
       [&] {
         std::string name = newStoredFileName("png");
         ::mkfifo((scene.share() / name).c_str(), 0600);
         return name;
       },
       false, ENXIO},
      {"a manifest that is not there", [] { return newManifestFileName(); }, false, ENOENT},
      {"another share's manifest",
       [&] {
         // The name, the type, the owner and the place are all as they should be. It is refused
         // only because this broker did not make it.
         std::string name = newManifestFileName();
         writeFile(scene.share() / name, "{}");
         return name;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.make();
    std::expected<FileDescriptor, Error> opened =
        c.create ? broker->createShareFile(name) : broker->openShareFile(name);
    ASSERT_FALSE(opened) << "opened " << name;
    // An expected errno of 0 stands for a refusal, so the two checks agree: a refusal carries no
    // errno, and a failure carries the one listed.
    EXPECT_EQ(opened.error().isRefusal(), c.error == 0) << opened.error().message();
    EXPECT_EQ(opened.error().errorNumber(), c.error) << opened.error().message();
    // Clears away the link's target so that the next case starts without it. Where there is none,
    // remove just returns false.
    fs::remove(elsewhere);
  }
}

// The open's answer is awaited through the descriptor while another thread ends the
// programs: that thread reads both answers off the socket, and the poller still wakes
// for its own.
TEST(BrokerTest, APollerGetsItsAnswerWhileAnotherThreadWaitsForItsOwn) {
  BrokerScene scene;
  std::expected<Broker, Error> broker = Broker::start(scene.settings("sleep"));
  ASSERT_TRUE(broker) << broker.error().message();
  std::expected<RequestId, Error> open =
      broker->send({.id = 0, .kind = RequestKind::openWithOpener, .arguments = {scene.link()}});
  ASSERT_TRUE(open) << open.error().message();
  ASSERT_TRUE(waitUntil([&] { return scene.running().size() == 1; }));
  // Starts as an error so that the last comparison fails unless the thread has really stored an
  // answer.
  std::expected<std::size_t, Error> ended = std::unexpected(Error("", "not asked"));
  // The end request makes the broker send two answers, one for the open and one for the end, and
  // either thread may be the one that reads them.
  std::thread ender([&] { ended = broker->endRunning(); });
  std::expected<BrokerAnswer, Error> answer = pollFor(*broker, *open);
  // The thread is joined before the first assertion. An ASSERT that returned with it still
  // joinable would destroy it and terminate the whole test program.
  ender.join();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->outcome, Outcome::signalled);
  EXPECT_EQ(answer->value, SIGKILL);
  EXPECT_EQ(ended, 1U);
}

// The broker's own loop on a bare socket, sent what no client of ours would send.
TEST(BrokerTest, AMalformedRequestIsRefusedAndTheBrokerServesTheNext) {
  // Talks to serveBroker directly instead of through Broker, which would encode its requests
  // properly. Both broken messages must be answered with a refusal, and a sound one sent after
  // them must be served as usual.
  BrokerScene scene;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  BrokerSettings settings = scene.settings("exit");
  pid_t process = ::fork();
  ASSERT_GE(process, 0);
  if (process == 0) {
    ::close(pair[0]);
    serveBroker(pair[1], settings, MadeForShare{});
  }
  ::close(pair[1]);
  // Sends one message and takes one answer. MSG_NOSIGNAL turns a broker that has died into an
  // error here instead of a SIGPIPE, and a received length of 0 means that it closed its end.
  auto exchange = [&](const std::string& message) -> std::expected<BrokerAnswer, Error> {
    if (::send(pair[0], message.data(), message.size(), MSG_NOSIGNAL) < 0) return std::unexpected(Error("", "send"));
    std::string answer(kMaxAnswerBytes, '\0');
    ssize_t received = ::recv(pair[0], answer.data(), answer.size(), 0);
    if (received <= 0) return std::unexpected(Error("", "no answer"));
    answer.resize(static_cast<std::size_t>(received));
    return decodedAnswer(answer);
  };
  // A valid message is changed in a single byte, at index 4, so that its kind is unknown while its
  // id can still be read.
  std::string unknownKind = encodedRequest({.id = 5, .kind = RequestKind::endRunning, .arguments = {}});
  unknownKind[4] = 9;
  // A valid request followed by padding of twice the size limit. On a SOCK_SEQPACKET socket the
  // part that does not fit the reader's buffer is dropped, so the rest cannot turn up as the next
  // request.
  std::string oversized = encodedRequest({.id = 6, .kind = RequestKind::endRunning, .arguments = {}}) +
                          std::string(kMaxRequestBytes * 2, 'x');
  for (const std::string& message : {unknownKind, oversized}) {
    std::expected<BrokerAnswer, Error> answer = exchange(message);
    ASSERT_TRUE(answer) << answer.error().message();
    // Even a refused message is answered under its own id, so that the one who sent it can match
    // the two.
    EXPECT_EQ(answer->id, requestIdOf(message));
    EXPECT_EQ(answer->outcome, Outcome::refused);
  }
  // Nothing is running, and the request is still answered as `ended`. It shows that the loop
  // survived both broken messages.
  std::expected<BrokerAnswer, Error> ended =
      exchange(encodedRequest({.id = 7, .kind = RequestKind::endRunning, .arguments = {}}));
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->id, 7U);
  EXPECT_EQ(ended->outcome, Outcome::ended);
  ::close(pair[0]);
  // The socket's close, just above, is the signal to exit, so the wait must come after it or it
  // would not end.
  int status = 0;
  ASSERT_EQ(::waitpid(process, &status, 0), process);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(scene.ran(), "");
}

}  // namespace
}  // namespace zarvo
