// scripts/share, scripts/install-deps and scripts/run-stages as they run on a fresh
// clone, scripts/share told to use the suite's own installation (ZARVO_INSTALLED) so
// that nothing is built again: a share goes to the registered zarvo: handler, or, with
// none (or no xdg-mime), to the built zarvo-receive, which shows what it received, and
// the script says which; install-deps installs what each use needs, without questions,
// showing apt-get only when it fails; and the test command runs every stage and sums
// them up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TemporaryDesktop;
using Environment = std::map<std::string, std::optional<std::string>>;

const fs::path kScripts = fs::path(ZARVO_SOURCE_DIRECTORY) / "scripts";

// A directory of `programs` linked from where they are, for a PATH that holds them alone.
fs::path pathOf(const fs::path& directory, const std::vector<std::string>& programs) {
  fs::create_directories(directory);
  for (const std::string& program : programs) {
    fs::create_symlink(fs::canonical("/usr/bin/" + program), directory / program);
  }
  return directory;
}

// The handler a share goes to follows zarvo-receive --handler's rule (a recorded
// default whose desktop entry exists and can be launched); what the handler received is
// shown even without a desktop, and the step each message names works.
TEST(ShareScriptTest, AShareGoesToTheRegisteredHandlerOrElseToZarvoReceiveAndTheScriptSaysWhich) {
  enum class Default { none, handler, missingEntry, zarvoReceive };
  struct Case {
    const char* name;
    Default recorded;
    bool xdgMimeOnPath;
    TemporaryDesktop::Display display;
  };
  const Case cases[] = {
      {"no handler registered", Default::none, true, TemporaryDesktop::Display::none},
      {"no xdg-mime on PATH", Default::none, false, TemporaryDesktop::Display::none},
      {"a default whose desktop entry is missing", Default::missingEntry, true, TemporaryDesktop::Display::none},
      {"a handler registered, on a desktop", Default::handler, true, TemporaryDesktop::Display::named},
      {"a handler registered, without a desktop", Default::handler, true, TemporaryDesktop::Display::none},
      {"zarvo-receive registered, without a desktop", Default::zarvoReceive, true, TemporaryDesktop::Display::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDesktop desktop;
    const fs::path received = desktop.root() / "received";
    const fs::path handler = desktop.root() / "handler";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << received.string() << ".part' && mv '"
                           << received.string() << ".part' '" << received.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::optional<std::string> path;
    if (!c.xdgMimeOnPath) path = pathOf(desktop.root() / "bin", {"bash", "dirname"}).string();
    Environment environment = desktop.environment(c.display, {}, path);
    environment["ZARVO_INSTALLED"] = testing::installedPrefix();
    const std::string shareLine =
        "Received 0 files, 1 text and 0 links: " + desktop.shareDirectory().string() + "/share-";
    std::string says;  // What standard error starts with.
    switch (c.recorded) {
      case Default::none: says = "No zarvo: handler is registered: zarvo-receive shows what was shared.\n"; break;
      case Default::missingEntry:
        fs::create_directories(desktop.configHome());
        std::ofstream(desktop.configHome() / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/zarvo=zarvo.desktop\n";
        says =
            "No zarvo: handler is registered (the default zarvo.desktop has no desktop entry): zarvo-receive "
            "shows what was shared.\n";
        break;
      case Default::handler: {
        desktop.writeHandlerEntry("zarvo-test-handler.desktop", handler.string() + " %u");
        CommandResult registered =
            testing::runCommand({"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"},
                                {.environment = environment});
        ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
        says = "Sharing with zarvo-test-handler.desktop, the registered handler of zarvo: links\n";
        break;
      }
      case Default::zarvoReceive: {
        CommandResult registered =
            testing::runCommand({(kScripts / "receive").string(), "--register"}, {.environment = environment});
        ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
        says = "Sharing with zarvo-receive.desktop, the registered handler of zarvo: links\n" + shareLine;
        break;
      }
    }
    const bool none = c.recorded == Default::none || c.recorded == Default::missingEntry;
    if (none) {
      says +=
          "Register the main application as the handler of zarvo: links, or keep zarvo-receive: scripts/receive "
          "--register\n" +
          shareLine;
    }

    CommandResult shared = testing::runCommand({(kScripts / "share").string(), "a note"}, {.environment = environment});
    ASSERT_EQ(shared.exitStatus, 0) << shared.standardError;
    EXPECT_TRUE(shared.standardOutput.starts_with(
        "Handed off 0 files, 1 text and 0 links: " + desktop.shareDirectory().string() + "/share-"))
        << shared.standardOutput;
    EXPECT_TRUE(shared.standardError.starts_with(says)) << shared.standardError;
    if (c.recorded == Default::handler) {
      ASSERT_TRUE(testing::waitForFile(received)) << "the registered handler was given the link";
      EXPECT_TRUE(testing::readFile(received).starts_with("zarvo://share?manifest="));
      EXPECT_EQ(shared.standardError.find("Received"), std::string::npos) << shared.standardError;
      const std::string manifest =
          shared.standardOutput.substr(shared.standardOutput.find(": ") + 2,
                                       shared.standardOutput.find('\n') - shared.standardOutput.find(": ") - 2);
      const std::string waits =
          "Without a desktop, zarvo-test-handler.desktop shows nothing here; the share waits "
          "for it:\n";
      if (c.display == TemporaryDesktop::Display::none) {
        EXPECT_TRUE(std::regex_match(shared.standardError.substr(says.size()),
                                     std::regex("zarvo-share: the desktop's opener \\(xdg-open\\) could not open "
                                                "the link; the desktop's application registry started its handler\n" +
                                                waits + "[0-9]+ s  " + manifest + "  0 files, 1 text, 0 links\n")))
            << shared.standardError;
      } else {
        EXPECT_EQ(shared.standardError, says) << "on a desktop, the handler shows what it received itself";
      }
    } else {
      EXPECT_FALSE(fs::exists(received));
    }
    if (c.recorded == Default::missingEntry) {
      // The step the message names takes the place of the default that is nobody's handler.
      CommandResult registered =
          testing::runCommand({(kScripts / "receive").string(), "--register"}, {.environment = environment});
      EXPECT_EQ(registered.exitStatus, 0) << registered.standardError;
      EXPECT_TRUE(registered.standardOutput.ends_with(" as your handler of zarvo: links in place of zarvo.desktop\n"))
          << registered.standardOutput;
    }
    EXPECT_FALSE(fs::exists(desktop.home() / ".config")) << "the user's desktop defaults stay as they are";
  }
}

TEST(ShareScriptTest, AnInstalledTreeThatIsNotThereIsNamed) {
  TemporaryDesktop desktop;
  Environment environment = desktop.environment(TemporaryDesktop::Display::none);
  environment["ZARVO_INSTALLED"] = (desktop.root() / "nothing").string();
  for (const char* script : {"share", "receive"}) {
    SCOPED_TRACE(script);
    CommandResult result = testing::runCommand({(kScripts / script).string(), "--help"}, {.environment = environment});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "ZARVO_INSTALLED=" + (desktop.root() / "nothing").string() +
                                        ": no zarvo-share is installed there (" +
                                        (desktop.root() / "nothing/bin/zarvo-share").string() + ")\n");
  }
}

// A directory of stand-in programs, each a shell script with `body`, for a PATH before
// the system's own. install-deps asks `id -u` whether it runs as root.
class StandIns {
 public:
  StandIns() { fs::create_directories(bin()); }
  fs::path bin() const { return scratch_.path() / "bin"; }
  fs::path path(const std::string& name) const { return scratch_.path() / name; }
  void write(const std::string& name, const std::string& body) const {
    std::ofstream(bin() / name) << "#!/bin/sh\n" << body;
    fs::permissions(bin() / name, fs::perms::owner_all);
  }
  std::string searchPath() const { return bin().string() + ":/usr/bin:/bin"; }

 private:
  testing::TemporaryDirectory scratch_;
};

// What install-deps runs apt-get with, as stand-ins record it: dpkg-query knows every
// package as `installedState` but the one that `missing` names (none when empty), which
// it knows not; sudo starts the program in an environment of its own, as sudo does;
// apt-get records its frontend and arguments, and fails, printing, where `aptFails`.
struct InstallDepsRun {
  CommandResult result;
  std::string asked;  // "[sudo] DEBIAN_FRONTEND=... apt-get ARGUMENTS" a line each.
  bool logLeft = false;
};

InstallDepsRun runInstallDeps(const std::vector<std::string>& arguments, const std::string& missing,
                              const std::string& installedState, bool asUser, bool aptFails) {
  StandIns standIns;
  const fs::path log = standIns.path("asked"), temporary = standIns.path("tmp");
  fs::create_directories(temporary);
  standIns.write("dpkg-query", "if [ \"$3\" = '" + missing + "' ] || [ -z '" + installedState +
                                   "' ]; then exit 1; fi\nprintf '%s' '" + installedState + "'\n");
  standIns.write("apt-get", "echo \"DEBIAN_FRONTEND=$DEBIAN_FRONTEND apt-get $*\" >> '" + log.string() +
                                "'\necho 'Reading package lists...'\n" +
                                (aptFails ? "echo 'E: Unable to locate package zarvo-none' >&2\nexit 100\n" : ""));
  standIns.write("id", asUser ? "echo 1000\n" : "echo 0\n");
  standIns.write("sudo", "printf 'sudo ' >> '" + log.string() + "'\nexec env -i PATH=\"$PATH\" \"$@\"\n");
  std::vector<std::string> argv{(kScripts / "install-deps").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  InstallDepsRun run;
  run.result = testing::runCommand(
      argv, {.environment = {
                 {"PATH", standIns.searchPath()}, {"TMPDIR", temporary.string()}, {"DEBIAN_FRONTEND", std::nullopt}}});
  run.asked = fs::exists(log) ? testing::readFile(log) : "";
  run.logLeft = !fs::is_empty(temporary);
  return run;
}

// dpkg says a package is installed as "installed", or, while a trigger of another
// package's (man-db's, desktop-file-utils') has yet to run, "triggers-pending" or
// "triggers-awaited": all three are installed. Anything else, or no package at all, is
// installed with apt-get.
TEST(InstallDepsTest, APackageWaitingOnlyForItsTriggersCountsAsInstalled) {
  struct Case {
    const char* state;  // What dpkg-query says of libcli11-dev; every other package is installed.
    bool installed;
  };
  const Case cases[] = {
      {"install ok installed", true},        {"install ok triggers-pending", true},
      {"install ok triggers-awaited", true}, {"hold ok installed", true},
      {"install ok half-configured", false}, {"install ok unpacked", false},
      {"deinstall ok config-files", false},  {"", false},  // dpkg knows no such package.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    StandIns standIns;
    const fs::path log = standIns.path("asked");
    standIns.write("dpkg-query", std::string("if [ \"$3\" = libcli11-dev ]; then\n") +
                                     (*c.state ? "  printf '%s' '" + std::string(c.state) + "'\n" : "  exit 1\n") +
                                     "else\n  printf 'install ok installed'\nfi\n");
    standIns.write("apt-get", "echo \"apt-get $*\" >> '" + log.string() + "'\n");
    standIns.write("id", "echo 0\n");  // As root, whoever runs the suite.
    CommandResult result =
        testing::runCommand({(kScripts / "install-deps").string()}, {.environment = {{"PATH", standIns.searchPath()}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (c.installed) {
      EXPECT_FALSE(fs::exists(log)) << testing::readFile(log);
      EXPECT_EQ(result.standardOutput, "");
    } else {
      EXPECT_EQ(result.standardOutput,
                "install-deps: updating the package lists (apt-get update)\n"
                "install-deps: installing libcli11-dev (apt-get install)\n");
      EXPECT_EQ(testing::readFile(log),
                "apt-get -o DPkg::Lock::Timeout=600 update\n"
                "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "
                "libcli11-dev\n");
    }
  }
}

// apt-get runs with the non-interactive frontend whether root runs the script or a user
// through sudo (which resets the environment, so the variable must be sudo's own
// argument); what apt-get prints is shown only when it fails, and its log is gone
// either way.
TEST(InstallDepsTest, AptGetRunsWithoutQuestionsThroughSudoAndIsShownOnlyWhenItFails) {
  struct Case {
    const char* name;
    bool asUser;
    bool aptFails;
  };
  const Case cases[] = {
      {"root, apt-get succeeds", false, false},
      {"a user through sudo, apt-get succeeds", true, false},
      {"root, apt-get fails", false, true},
      {"a user through sudo, apt-get fails", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDepsRun run = runInstallDeps({}, "libcli11-dev", "install ok installed", c.asUser, c.aptFails);
    const std::string sudo = c.asUser ? "sudo " : "";
    EXPECT_FALSE(run.logLeft) << "apt-get's log is removed";
    if (!c.aptFails) {
      EXPECT_EQ(run.result.exitStatus, 0) << run.result.standardError;
      EXPECT_EQ(run.result.standardOutput,
                "install-deps: updating the package lists (apt-get update)\n"
                "install-deps: installing libcli11-dev (apt-get install)\n");
      EXPECT_EQ(run.result.standardError, "");
      EXPECT_EQ(run.asked, sudo + "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update\n" + sudo +
                               "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y "
                               "--no-install-recommends libcli11-dev\n");
      continue;
    }
    EXPECT_NE(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.standardOutput, "install-deps: updating the package lists (apt-get update)\n");
    EXPECT_TRUE(run.result.standardError.starts_with("apt-get update failed (exit 100); its output ("))
        << run.result.standardError;
    EXPECT_TRUE(
        run.result.standardError.ends_with("):\nReading package lists...\nE: Unable to locate package "
                                           "zarvo-none\n"))
        << run.result.standardError;
    EXPECT_EQ(run.asked, sudo + "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update\n");
  }
}

// scripts/share asks for what building the commands needs, scripts/package for that and
// what the Debian package needs, scripts/test for everything; nothing else is taken.
TEST(InstallDepsTest, EachUseInstallsWhatItNeedsAndNothingOfTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> asked;
    std::vector<std::string> notAsked;
  };
  const Case cases[] = {
      {{"build"},
       {"g++", "cmake", "libcli11-dev", "help2man", "xdg-utils"},
       {"dpkg-dev", "libgtest-dev", "clang-16", "lintian", "zsh", "mount"}},
      {{"package"}, {"g++", "dpkg-dev", "file"}, {"libgtest-dev", "clang-16", "lintian"}},
      {{}, {"g++", "dpkg-dev", "libgtest-dev", "clang-16", "lintian", "zsh", "mount", "e2fsprogs", "util-linux"}, {}},
      {{"all"}, {"g++", "dpkg-dev", "lintian"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    InstallDepsRun run = runInstallDeps(c.arguments, "", "", false, false);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.standardError;
    std::string installed = run.asked.substr(run.asked.find("--no-install-recommends ") + 23);
    installed = " " + installed.substr(0, installed.find('\n')) + " ";
    for (const std::string& package : c.asked)
      EXPECT_NE(installed.find(" " + package + " "), std::string::npos) << package;
    for (const std::string& package : c.notAsked)
      EXPECT_EQ(installed.find(" " + package + " "), std::string::npos) << package;
  }
  InstallDepsRun unknown = runInstallDeps({"everything"}, "", "", false, false);
  EXPECT_EQ(unknown.result.exitStatus, 2);
  EXPECT_EQ(unknown.result.standardError,
            "install-deps: no such set of packages: everything (build, package or all)\n");
  EXPECT_EQ(unknown.asked, "");
}

// scripts/test runs its configurations as stages of scripts/run-stages: every stage
// runs whatever became of those before it, and the summary names each with what it
// counted, the skips by reason, and ends with the totals alone on the last line; the
// status says whether any stage failed. Stand-in stages say what each did.
TEST(RunStagesTest, EveryStageRunsAndTheSummaryAndStatusSayWhichFailed) {
  struct Case {
    const char* name;
    const char* second;  // The second stage's command; the first and third pass.
    int exitStatus;
    const char* secondLine;  // Its line in the summary, after the name and the time.
    const char* totals;
  };
  const Case cases[] = {
      {"all pass", "printf 'passed 4\\nfailed 0\\nskipped 0\\n' > \"$ZARVO_STAGE_RESULT\"", 0,
       "4 passed, 0 failed, 0 skipped", "7 passed, 0 failed, 2 skipped"},
      {"the second's tests fail",
       "printf 'passed 3\\nfailed 2\\nskipped 1\\nskip no zsh\\n' > \"$ZARVO_STAGE_RESULT\"; exit 1", 1,
       "3 passed, 2 failed, 1 skipped", "6 passed, 2 failed, 3 skipped"},
      {"the second fails before its tests", "echo 'note its build failed' > \"$ZARVO_STAGE_RESULT\"; exit 1", 1,
       "0 passed, 1 failed, 0 skipped: its build failed", "3 passed, 1 failed, 2 skipped"},
      {"the second exits without a word", "exit 7", 1, "0 passed, 1 failed, 0 skipped: exited with status 7",
       "3 passed, 1 failed, 2 skipped"},
      {"the second counts a failure but exits 0", "printf 'failed 1\\n' > \"$ZARVO_STAGE_RESULT\"", 1,
       "0 passed, 1 failed, 0 skipped", "3 passed, 1 failed, 2 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory scratch;
    const fs::path ran = scratch.path() / "third-ran";
    CommandResult result = testing::runCommand(
        {(kScripts / "run-stages").string(), "first",
         "echo first says; printf 'passed 2\\nskipped 2\\nskip no zsh\\nskip not root\\n' > \"$ZARVO_STAGE_RESULT\"",
         "second", c.second, "third", "touch '" + ran.string() + "'; echo 'passed 1' > \"$ZARVO_STAGE_RESULT\""},
        {.environment = {{"TMPDIR", scratch.path().string()}}});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardOutput << result.standardError;
    EXPECT_TRUE(fs::exists(ran)) << "the stage after the second ran";
    const std::string& out = result.standardOutput;
    EXPECT_TRUE(out.starts_with("=== first\nfirst says\n=== second\n")) << out;
    std::size_t summary = out.find("=== Summary\n");
    ASSERT_NE(summary, std::string::npos) << out;
    std::vector<std::string> lines;
    std::istringstream summaryLines(out.substr(summary));
    for (std::string line; std::getline(summaryLines, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 5u) << out;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("first +0m0[0-9]s  2 passed, 0 failed, 2 skipped"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(std::string("second +0m0[0-9]s  ") + c.secondLine))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("third +0m0[0-9]s  1 passed, 0 failed, 0 skipped"))) << lines[3];
    const bool secondSkips = std::string(c.second).find("skip no zsh") != std::string::npos;
    EXPECT_EQ(lines[4], "Skipped, by reason (tests):");
    EXPECT_EQ(lines[5], secondSkips ? "    2  no zsh" : "    1  no zsh");
    EXPECT_EQ(lines[6], "    1  not root");
    EXPECT_EQ(lines.back(), c.totals) << "the totals close the output, for CI";
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1)
        << "nothing of the run but what the third stage made is left in TMPDIR";
  }
}

// scripts/test-configuration reads what `ctest -V` printed with scripts/ctest-results.awk:
// a line for each test that failed with the text of its failure, and the counts, with
// a reason for each skip, for the summary. Here over a log of such a run, each test's
// lines behind its number as CTest prints them (interleaved, as -j makes them).
TEST(CtestResultsTest, EachFailureIsALineWithItsTextAndEachSkipCountsItsReasons) {
  const std::string log =
      "      Start  1: Edge.Passes\n"
      "      Start  2: Edge.SkipsWithAReason\n"
      "1: [ RUN      ] Edge.Passes\n"
      "2: [ RUN      ] Edge.SkipsWithAReason\n"
      "1: [       OK ] Edge.Passes (3 ms)\n"
      "2: /src/edge_test.cpp:12: Skipped\n"
      "2: no FUSE here: /dev/fuse: No such file or directory\n"
      "2: \n"
      "2: [  SKIPPED ] Edge.SkipsWithAReason (0 ms)\n"
      "2: [  SKIPPED ] 1 test, listed below:\n"
      "2: [  SKIPPED ] Edge.SkipsWithAReason\n"
      "1/6 Test  #1: Edge.Passes ...............................   Passed    0.01 sec\n"
      "2/6 Test  #2: Edge.SkipsWithAReason .....................***Skipped   0.01 sec\n"
      "3: Test command: /build/bin/tests \"--gtest_filter=Owner.SomeCasesSkip\"\n"
      "3: [ RUN      ] Owner.SomeCasesSkip\n"
      "3: [  SKIPPED ] as another user: only root can run a program as another user here\n"
      "3: [  SKIPPED ] with a group: only root can run a program as another user here\n"
      "3: [  SKIPPED ] chattr: chattr (package e2fsprogs) is not installed\n"
      "3: [       OK ] Owner.SomeCasesSkip (5 ms)\n"
      "3/6 Test  #3: Owner.SomeCasesSkip .......................***Skipped   0.02 sec\n"
      "4: [ RUN      ] Rows/Denied.What/Signalling  # GetParam() = Signalling\n"
      "4: /src/sandbox_test.cpp:40: Failure\n"
      "4: Expected equality of these values:\n"
      "4:   result\n"
      "4:     Which is: 0\n"
      "4: [  FAILED  ] Rows/Denied.What/Signalling, where GetParam() = Signalling (1 ms)\n"
      "4: [----------] 1 test from Rows/Denied (1 ms total)\n"
      "4/6 Test  #4: Rows/Denied.What/Signalling  # GetParam() = Signalling ...***Failed    0.03 sec\n"
      "5: waiting\n"
      "5: still waiting\n"
      "5/6 Test  #5: build_package .............................***Timeout 600.01 sec\n"
      "6: [ RUN      ] Edge.AlsoSkipsWithIt\n"
      "6: /src/edge_test.cpp:40: Skipped\n"
      "6: no FUSE here: /dev/fuse: No such file or directory\n"
      "6: [  SKIPPED ] Edge.AlsoSkipsWithIt (0 ms)\n"
      "6/6 Test  #6: Edge.AlsoSkipsWithIt ......................***Skipped   0.01 sec\n"
      "\n67% tests passed, 2 tests failed out of 6\n";
  testing::TemporaryDirectory scratch;
  std::ofstream(scratch.path() / "test.log") << log;
  const fs::path result = scratch.path() / "result";
  CommandResult read =
      testing::runCommand({"awk", "-v", "result=" + result.string(), "-v", "logfile=the log", "-f",
                           (kScripts / "ctest-results.awk").string(), (scratch.path() / "test.log").string()});
  ASSERT_EQ(read.exitStatus, 0) << read.standardError;
  EXPECT_EQ(read.standardOutput,
            "FAILED Rows/Denied.What/Signalling  # GetParam() = Signalling (Failed)\n"
            "    [ RUN      ] Rows/Denied.What/Signalling  # GetParam() = Signalling\n"
            "    /src/sandbox_test.cpp:40: Failure\n"
            "    Expected equality of these values:\n"
            "      result\n"
            "        Which is: 0\n"
            "    [  FAILED  ] Rows/Denied.What/Signalling, where GetParam() = Signalling (1 ms)\n"
            "FAILED build_package (Timeout)\n"
            "    waiting\n"
            "    still waiting\n");
  EXPECT_EQ(testing::readFile(result),
            "skip no FUSE here: /dev/fuse: No such file or directory\n"
            "skip as another user: only root can run a program as another user here\n"
            "skip with a group: only root can run a program as another user here\n"
            "skip chattr: chattr (package e2fsprogs) is not installed\n"
            "skip no FUSE here: /dev/fuse: No such file or directory\n"
            "passed 1\nfailed 2\nskipped 3\n");
}

}  // namespace
}  // namespace zarvo
