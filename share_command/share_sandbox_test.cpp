// The share's sandbox, entered as the command enters it, in a forked child (a sandbox is
// for good): what the user selected and the bundle can be read, the share directory
// written, and nothing else of the user's read or written, nothing run; the broker runs
// the opener outside it. Tests run as root in CI, so every denial is the sandbox's, not
// the permission bits'. Skipped where the kernel has no Landlock.
#include "share_command/share_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "host/scenario.h"
#include "platform/extension_main.h"
#include "platform/foundation_file_system.h"
#include "share_command/program_runner.h"
#include "testing/file_fixtures.h"
#include "testing/forked_child.h"
#include "testing/process_state_guard.h"
#include "testing/run_extension.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// "ok", or the errno's name of what failed.
std::string outcome(bool ok) { return ok ? "ok" : ::strerrordesc_np(errno); }

TEST(ShareSandboxTest, TheExtensionReadsWhatWasSelectedWritesItsShareDirectoryAndNothingElse) {
  if (!landlockABI()) GTEST_SKIP() << "no Landlock here: " << landlockABI().error().message();
  testing::TemporaryDirectory scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path data = home / ".local" / "share";
  fs::create_directories(home / "documents");
  std::ofstream(home / "documents" / "selected.txt") << "selected";
  std::ofstream(home / "documents" / "private.txt") << "private";
  const fs::path opened = scratch.path() / "opened-outside";
  std::ofstream(scratch.path() / "opener") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  fs::permissions(scratch.path() / "opener", fs::perms::owner_all);

  testing::ScopedEnvironment environment;
  environment.set("HOME", home.string());
  environment.set("XDG_DATA_HOME", std::nullopt);
  testing::ChildReport report = testing::runInForkedChild([&] {
    setOpener({(scratch.path() / "opener").string()});
    std::expected<SandboxStatus, Error> status = confineAsEntitled(
        {.enforcement = Enforcement::required, .selectedInputs = {home / "documents" / "selected.txt"}});
    if (!status) return "not confined: " + status.error().message();
    std::string said;
    auto say = [&said](const std::string& what, const std::string& result) { said += what + ": " + result + "\n"; };
    say("read what was selected",
        outcome(FileDescriptor(::open((home / "documents" / "selected.txt").c_str(), O_RDONLY)).valid()));
    say("read the bundle",
        outcome(FileDescriptor(::open((defaultBundleDirectory() / "Info.plist").c_str(), O_RDONLY)).valid()));
    say("write in the share directory",
        outcome(FileDescriptor(::open((data / "ZarvoShare" / "copy.dat").c_str(), O_WRONLY | O_CREAT, 0600)).valid()));
    say("read another file of the user's",
        outcome(FileDescriptor(::open((home / "documents" / "private.txt").c_str(), O_RDONLY)).valid()));
    say("write beside the share directory",
        outcome(FileDescriptor(::open((data / "elsewhere.txt").c_str(), O_WRONLY | O_CREAT, 0600)).valid()));
    say("make a directory in the home", outcome(::mkdir((home / "made").c_str(), 0700) == 0));
    say("run a program", outcome(::access("/bin/true", X_OK) == 0 && ::execl("/bin/true", "true", nullptr) == 0));
    std::string link =
        "zarvo://share?manifest=" + (data / "ZarvoShare" / "share-00000000-0000-4000-8000-000000000000.json").string();
    std::ofstream(data / "ZarvoShare" / "share-00000000-0000-4000-8000-000000000000.json") << "{}";
    std::expected<ProgramEnd, Error> end = ProgramRunner::get().open(OpenKind::opener, link);
    say("the broker runs the opener", end ? end->description() : end.error().message());
    return said;
  });
  ASSERT_EQ(report.exitStatus, 0) << report.text;
  const std::string expected =
      "read what was selected: ok\n"
      "read the bundle: ok\n"
      "write in the share directory: ok\n"
      "read another file of the user's: Permission denied\n"
      "write beside the share directory: Permission denied\n"
      "make a directory in the home: Permission denied\n"
      "run a program: Operation not permitted\n"
      "the broker runs the opener: exited with status 0\n";
  EXPECT_EQ(report.text, expected);
  EXPECT_EQ(testing::readFile(opened).rfind("zarvo://share?manifest=", 0), 0u)
      << "the opener the broker ran wrote outside the sandbox";
}

// Two appearances of a scenario, the share directory removed (as a user's rm -rf would)
// between the first run and the second: the second share is handed off from the
// directory made again, in the sandbox as with the entitlement off (the extension run
// unconfined, making the directory itself).
TEST(ShareSandboxTest, AShareDirectoryRemovedBetweenTwoAppearancesIsMadeAgainForTheSecond) {
  for (bool confined : {true, false}) {
    SCOPED_TRACE(confined ? "in the sandbox" : "with the entitlement off");
    if (confined && !landlockABI()) {
      std::cout << "no Landlock here, so only the run with the entitlement off: " << landlockABI().error().message()
                << "\n";
      continue;
    }
    testing::TemporaryDirectory scratch;
    const fs::path home = scratch.path() / "home";
    const fs::path share = home / ".local" / "share" / "ZarvoShare";
    fs::create_directory(home);
    testing::ScopedEnvironment environment;
    environment.set("HOME", home.string());
    environment.set("XDG_DATA_HOME", std::nullopt);
    // The child says when the first link is about to go out, and waits until the test
    // has removed the directory.
    int toTest[2], toChild[2];
    ASSERT_EQ(::pipe2(toTest, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    FileDescriptor fromChild(toTest[0]), childSays(toTest[1]), toldChild(toChild[1]), childHears(toChild[0]);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      fromChild = FileDescriptor();
      toldChild = FileDescriptor();
      // The share's file system, which the extension writes through and which the sandbox
      // switches to the broker's.
      auto files = std::make_shared<SwitchableFileSystem>();
      ScopedFoundationFileSystem installed(files);
      if (confined &&
          !confineAsEntitled({.enforcement = Enforcement::required, .selectedInputs = {}, .files = files.get()})) {
        ::_exit(2);
      }
      // One appearance after the other, as a host presents the extension again: the
      // first run has ended before the directory goes.
      std::expected<Scenario, Error> scenario = parseScenario(R"({"inputItems":[{"attributedContentText":"a note"}]})");
      if (!scenario) ::_exit(3);
      std::vector<std::string> links;
      for (int appearance = 0; appearance < 2; ++appearance) {
        testing::ExtensionRun run = testing::runExtension(scenario->host);
        if (run.record.hostOpened.size() == 1) links.push_back(run.record.hostOpened.front());
        char go = 0;
        if (appearance == 0 && (::write(childSays.get(), "1", 1) != 1 || ::read(childHears.get(), &go, 1) != 1))
          ::_exit(4);
      }
      std::string said = std::to_string(links.size()) + " opened;";
      for (const std::string& link : links) {
        std::expected<std::string, Error> manifest = manifestPathOfHandOffLink(link);
        said += manifest && fs::exists(*manifest) ? " there" : " gone";
      }
      // Made again, the directory takes only what the extension names as it does, and
      // nothing beside it is made through the broker.
      if (confined) {
        for (const fs::path& other : {share / "notes.txt", home / newManifestFileName()}) {
          FileDescriptor made(files->open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
          said += "; " + other.filename().string().substr(0, 6) + ": " + outcome(made.valid());
        }
      }
      (void)!::write(childSays.get(), said.data(), said.size());
      ::_exit(0);
    }
    childSays = FileDescriptor();
    childHears = FileDescriptor();
    char first = 0;
    ASSERT_EQ(::read(fromChild.get(), &first, 1), 1) << "the child ended before its first hand-off";
    EXPECT_EQ(fs::remove_all(share), 2u) << "the share directory and the first manifest";
    ASSERT_EQ(::write(toldChild.get(), "g", 1), 1);
    std::string said(256, '\0');
    ssize_t count = ::read(fromChild.get(), said.data(), said.size());
    said.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, confined ? "2 opened; gone there; notes.: Permission denied; share-: Permission denied"
                             : "2 opened; gone there")
        << "the first manifest went with the directory; the second is in the new one";
    ASSERT_TRUE(fs::is_directory(share));
    EXPECT_EQ((fs::status(share).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(share), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace zarvo
