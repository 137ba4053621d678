// scripts/share and scripts/install-deps as they run on a fresh clone, scripts/share told
// to use the suite's own installation (ZARVO_INSTALLED) so that nothing is built again:
// a share goes to the registered zarvo: handler, or, with none (or no xdg-mime), to the
// built zarvo-receive, which shows what it received, and the script says which; and a
// package that waits only for its triggers counts as installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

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

TEST(ShareScriptTest, AShareGoesToTheRegisteredHandlerOrElseToZarvoReceiveAndTheScriptSaysWhich) {
  struct Case {
    const char* name;
    bool handlerRegistered;
    bool xdgMimeOnPath;
  };
  const Case cases[] = {
      {"no handler registered", false, true},
      {"no xdg-mime to ask", false, false},
      {"a handler registered", true, true},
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
    Environment environment = desktop.environment(TemporaryDesktop::Display::none, {}, path);
    environment["ZARVO_INSTALLED"] = testing::installedPrefix();
    if (c.handlerRegistered) {
      desktop.writeHandlerEntry("zarvo-test-handler.desktop", handler.string() + " %u");
      CommandResult registered = testing::runCommand(
          {"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"}, {.environment = environment});
      ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
    }

    CommandResult shared = testing::runCommand({(kScripts / "share").string(), "a note"}, {.environment = environment});
    ASSERT_EQ(shared.exitStatus, 0) << shared.standardError;
    EXPECT_TRUE(shared.standardOutput.starts_with("Handed off 0 files, 1 text and 0 links: " +
                                                  desktop.shareDirectory().string() + "/share-"))
        << shared.standardOutput;
    if (c.handlerRegistered) {
      EXPECT_TRUE(shared.standardError.starts_with(
          "Sharing with zarvo-test-handler.desktop, the registered handler of zarvo: links\n"))
          << shared.standardError;
      EXPECT_EQ(shared.standardError.find("Received"), std::string::npos) << shared.standardError;
      ASSERT_TRUE(testing::waitForFile(received)) << "the registered handler was given the link";
      EXPECT_TRUE(testing::readFile(received).starts_with("zarvo://share?manifest="));
    } else {
      EXPECT_TRUE(shared.standardError.starts_with(
          "No zarvo: handler is registered: zarvo-receive shows what was shared.\nRegister the main application as the "
          "handler of zarvo: links, or keep zarvo-receive: scripts/receive --register\nReceived 0 files, 1 text and 0 "
          "links: " + desktop.shareDirectory().string() + "/share-"))
          << shared.standardError;
      EXPECT_FALSE(fs::exists(received));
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

// dpkg says a package is installed as "installed", or, while a trigger of another
// package's (man-db's, desktop-file-utils') has yet to run, "triggers-pending" or
// "triggers-awaited": all three are installed. Anything else, or no package at all, is
// installed with apt-get. dpkg-query, apt-get and sudo are stand-ins that record what
// they were asked, since only a real package's state can say this otherwise.
TEST(InstallDepsTest, APackageWaitingOnlyForItsTriggersCountsAsInstalled) {
  struct Case {
    const char* state;  // What dpkg-query says of libcli11-dev; every other package is installed.
    bool installed;
  };
  const Case cases[] = {
      {"install ok installed", true},
      {"install ok triggers-pending", true},
      {"install ok triggers-awaited", true},
      {"hold ok installed", true},
      {"install ok half-configured", false},
      {"install ok unpacked", false},
      {"deinstall ok config-files", false},
      {"", false},  // dpkg knows no such package.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    testing::TemporaryDirectory scratch;
    const fs::path bin = scratch.path() / "bin";
    const fs::path log = scratch.path() / "asked";
    fs::create_directories(bin);
    auto write = [&](const char* name, const std::string& body) {
      std::ofstream(bin / name) << "#!/bin/sh\n" << body;
      fs::permissions(bin / name, fs::perms::owner_all);
    };
    write("dpkg-query", std::string("package=\"$3\"\nif [ \"$package\" = libcli11-dev ]; then\n") +
                            (*c.state ? "  printf '%s' '" + std::string(c.state) + "'\n" : "  exit 1\n") +
                            "else\n  printf 'install ok installed'\nfi\n");
    write("apt-get", "echo \"apt-get $*\" >> '" + log.string() + "'\n");
    write("sudo", "exec \"$@\"\n");
    CommandResult result = testing::runCommand({(kScripts / "install-deps").string()},
                                               {.environment = {{"PATH", bin.string() + ":/usr/bin:/bin"}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (c.installed) {
      EXPECT_FALSE(fs::exists(log)) << testing::readFile(log);
      EXPECT_EQ(result.standardOutput, "");
    } else {
      EXPECT_EQ(result.standardOutput, "Installing: libcli11-dev\n");
      EXPECT_EQ(testing::readFile(log),
                "apt-get update -qq\napt-get install -y -qq --no-install-recommends libcli11-dev\n");
    }
  }
}

}  // namespace
}  // namespace zarvo
