// The share's sandbox, entered as the command enters it, in a forked child (a sandbox is
// for good): what the user selected and the bundle can be read, the share directory
// written, and nothing else of the user's read or written, nothing run; the broker runs
// the opener outside it. Tests run as root in CI, so every denial is the sandbox's, not
// the permission bits'. Skipped where the kernel has no Landlock.
#include "share_command/share_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_descriptor.h"
#include "platform/extension_main.h"
#include "share_command/program_runner.h"
#include "testing/file_fixtures.h"
#include "testing/forked_child.h"
#include "testing/process_state_guard.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// "ok", or the errno's name of what failed.
std::string outcome(bool ok) { return ok ? "ok" : Error::fromErrno("", errno).why(); }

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
    std::expected<SandboxStatus, SandboxFailure> status =
        enterTheExtensionsSandbox({.enforcement = Enforcement::required, .selectedInputs = {home / "documents" / "selected.txt"}});
    if (!status) return "not confined: " + status.error().error.message();
    std::string said;
    auto say = [&said](const std::string& what, const std::string& result) { said += what + ": " + result + "\n"; };
    say("read what was selected", outcome(FileDescriptor(::open((home / "documents" / "selected.txt").c_str(), O_RDONLY)).valid()));
    say("read the bundle", outcome(FileDescriptor(::open((defaultBundleDirectory() / "Info.plist").c_str(), O_RDONLY)).valid()));
    say("write in the share directory",
        outcome(FileDescriptor(::open((data / "ZarvoShare" / "copy.dat").c_str(), O_WRONLY | O_CREAT, 0600)).valid()));
    say("read another file of the user's", outcome(FileDescriptor(::open((home / "documents" / "private.txt").c_str(), O_RDONLY)).valid()));
    say("write beside the share directory",
        outcome(FileDescriptor(::open((data / "elsewhere.txt").c_str(), O_WRONLY | O_CREAT, 0600)).valid()));
    say("make a directory in the home", outcome(::mkdir((home / "made").c_str(), 0700) == 0));
    say("run a program", outcome(::access("/bin/true", X_OK) == 0 && ::execl("/bin/true", "true", nullptr) == 0));
    std::string link = "zarvo://share?manifest=" + (data / "ZarvoShare" / "share-00000000-0000-4000-8000-000000000000.json").string();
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

}  // namespace
}  // namespace zarvo
