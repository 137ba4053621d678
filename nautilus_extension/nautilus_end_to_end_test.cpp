// The extension in the real GNOME Files: Nautilus, which loads extensions only from its
// compiled-in directory, finds the built module there through a bind mount in a private
// mount namespace (never in the real /usr), under Xvfb and a private session bus, with a
// temporary desktop. The test right-clicks a selected file through the accessibility
// tree (context_menu_driver.py), picks "Share with Zarvo", and the share arrives whole
// at a zarvo-receive --exec registered as the desktop's zarvo: handler.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "testing/command_runner.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

// The driver's statuses (context_menu_driver.py).
constexpr int kItemMissing = 3;
constexpr int kNautilusNeverCameUp = 5;

TEST(NautilusEndToEndTest, ShareWithZarvoInTheContextMenuSharesTheSelectionWhole) {
  for (const char* program : {"xvfb-run", "Xvfb", "nautilus", "dbus-run-session", "unshare", "xdg-mime"}) {
    if (!testing::onPath(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!fs::exists("/usr/share/dbus-1/services/org.a11y.Bus.service")) GTEST_SKIP() << "at-spi2-core is not installed";
  if (testing::runCommand({"/usr/bin/python3", "-c", "import pyatspi"}).exitStatus != 0) {
    GTEST_SKIP() << "Debian's /usr/bin/python3 has no pyatspi (package python3-pyatspi)";
  }
  testing::TemporaryDesktop desktop;
  const fs::path work = desktop.root() / "work";
  const fs::path folder = work / "folder";
  fs::create_directories(folder);
  // The file selected and right-clicked, named as a shell or a parser would misread it
  // (the module's tests share selections of many).
  const std::string name = "--a b & 'single' \"double\" caf\xc3\xa9 \xe2\x9c\x93.txt";
  const std::vector<std::string> selected{(folder / name).string()};
  std::ofstream(selected.front()) << name;
  std::ofstream(folder / "not selected.txt") << "x";

  // The handler of zarvo: links: zarvo-receive, running a program that keeps the share.
  const fs::path received = work / "received.json";
  ASSERT_TRUE(testing::makeFifo(work / "arrived"));
  std::ofstream(work / "keep-share") << "#!/bin/sh\ncat > '" << received.string() << "'\necho arrived > '"
                                     << (work / "arrived").string() << "'\n";
  fs::permissions(work / "keep-share", fs::perms::owner_all);
  auto environment = desktop.environment(testing::TemporaryDesktop::Display::none, {"/usr/share"});
  desktop.writeHandlerEntry("zarvo-test-receiver.desktop", testing::installedProgram("bin/zarvo-receive") + " --exec " +
                                                               (work / "keep-share").string() + " %u");
  ASSERT_EQ(testing::runCommand({"xdg-mime", "default", "zarvo-test-receiver.desktop", "x-scheme-handler/zarvo"},
                                {.environment = environment})
                .exitStatus,
            0);
  environment["GSETTINGS_BACKEND"] = "memory";
  // GIO's own local file system and volumes: no gvfs daemons to outlive the session.
  environment["GIO_USE_VFS"] = "local";
  environment["GIO_USE_VOLUME_MONITOR"] = "unix";
  // A session bus that starts the accessibility bus and nothing else (no file indexer).
  fs::create_directories(work / "services");
  fs::copy_file("/usr/share/dbus-1/services/org.a11y.Bus.service", work / "services/org.a11y.Bus.service");
  std::ofstream(work / "session.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:tmpdir="
      << work.string()
      << "</listen>"
         "<auth>EXTERNAL</auth><servicedir>"
      << (work / "services").string()
      << "</servicedir>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  environment["ZARVO_TEST_SHARE_COMMAND"] = testing::installedCommand();

  // In the session: Nautilus with the files selected, the driver, then the wait for the
  // share (the share needs the session's bus and display until it has arrived), and
  // Nautilus asked to quit.
  const fs::path log = work / "nautilus.log";
  std::ofstream(work / "session") << "#!/bin/sh\n"
                                     "nautilus --select \"$@\" 2> '"
                                  << log.string()
                                  << "' &\n"
                                     "/usr/bin/python3 '" ZARVO_CONTEXT_MENU_DRIVER
                                     "' \"$(basename \"$1\")\" 120\n"
                                     "status=$?\n"
                                     "[ $status -eq 0 ] && timeout 120 sh -c 'read line < \"$0\"' '"
                                  << (work / "arrived").string()
                                  << "' || status=6\n"
                                     "nautilus -q\nwait\nexit $status\n";
  fs::permissions(work / "session", fs::perms::owner_all);
  const std::string extensions = ZARVO_NAUTILUS_SYSTEM_EXTENSION_DIRECTORY;
  std::vector<std::string> argv{"unshare",
                                ::geteuid() == 0 ? "-m" : "-rm",
                                "sh",
                                "-c",
                                "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                "sh",
                                ZARVO_BUILT_EXTENSION_DIRECTORY,
                                extensions,
                                "xvfb-run",
                                "-a",
                                "-s",
                                "-screen 0 1280x1024x24 -nolisten tcp",
                                "dbus-run-session",
                                "--config-file=" + (work / "session.conf").string(),
                                "--",
                                (work / "session").string()};
  argv.insert(argv.end(), selected.begin(), selected.end());
  CommandResult result = testing::runCommand(argv, {.environment = environment, .timeout = std::chrono::minutes(4)});
  if (result.standardError.find("Xvfb failed to start") != std::string::npos) {
    GTEST_SKIP() << "Xvfb cannot start here: " << result.standardError;
  }
  if (result.exitStatus == kNautilusNeverCameUp)
    GTEST_SKIP() << "Nautilus cannot start here: " << result.standardOutput;
  if (result.standardError.find("unshare: ") != std::string::npos ||
      result.standardError.find("mount: ") != std::string::npos) {
    GTEST_SKIP() << "no private mount namespace for the extension directory here: " << result.standardError;
  }
  std::string nautilusLog = testing::readFile(log);
  EXPECT_FALSE(std::regex_search(nautilusLog, std::regex("CRITICAL[^\n]*([Zz]arvo|ZARVO)")))
      << "Nautilus logged a critical message naming the extension:\n"
      << nautilusLog;
  ASSERT_NE(result.exitStatus, kItemMissing) << result.standardOutput;
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError << nautilusLog;

  json share = json::parse(testing::readFile(received));
  EXPECT_EQ(share["files"], json(selected));
  EXPECT_EQ(share["text"], json::array());
  EXPECT_EQ(share["urls"], json::array());
}

}  // namespace
}  // namespace zarvo
