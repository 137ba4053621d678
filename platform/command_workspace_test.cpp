// `CommandWorkspace`: the link reaches the program as one argument, untouched, with no
// shell in between; failures of the program are reported. And the real desktop paths:
// xdg-open hands a zarvo link to the handler registered for the scheme, and so does the
// default workspace, the application registry (GIO), without a display, with the
// handler's output on standard error.
#include "platform/command_workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "testing/file_fixtures.h"
#include "testing/process_state_guard.h"
#include "testing/temporary_desktop.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public ::testing::Test {
 protected:
  // A shell script that writes each of its arguments on a line of `received` (whole at
  // once: written beside it, then renamed) and exits with `status`.
  fs::path recorder(const std::string& name, int status = 0) {
    fs::path script = directory / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '" << received().string()
                          << ".part' && mv '" << received().string() << ".part' '" << received().string() << "'\n"
                          << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  fs::path received() const { return directory / "received"; }

  std::vector<std::string> receivedArguments() const {
    std::vector<std::string> lines;
    std::ifstream file(received());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

TEST_F(WorkspaceTest, TheLinkIsOneArgumentAndNoShellReadsIt) {
  // Each of these would run a command if a shell saw the link.
  std::string pwned = (directory / "pwned").string();
  std::string link =
      "zarvo://share?manifest=/tmp/a%20b;touch$IFS" + pwned + ";'q'&x=$(touch$IFS" + pwned + ")&&touch$IFS" + pwned;
  std::optional<URL> url = URL::fromString(link);
  ASSERT_TRUE(url) << "the link itself must be a URL";
  CommandWorkspace workspace({recorder("opener").string(), "an argument with spaces", "\"double\" 'single' $HOME"});
  EXPECT_TRUE(workspace.openURL(*url));
  EXPECT_EQ(receivedArguments(),
            (std::vector<std::string>{"an argument with spaces", "\"double\" 'single' $HOME", link}));
  EXPECT_FALSE(fs::exists(pwned)) << "a shell ran the link";
}

TEST_F(WorkspaceTest, AProgramThatFailsOrIsMissingGivesFalse) {
  std::optional<URL> parsed = URL::fromString("zarvo://share?manifest=/tmp/x.json");
  ASSERT_TRUE(parsed);
  const URL& link = *parsed;
  EXPECT_FALSE(CommandWorkspace({recorder("failing", 1).string()}).openURL(link));
  EXPECT_EQ(receivedArguments(), std::vector<std::string>{link.absoluteString()}) << "it did run";
  EXPECT_FALSE(CommandWorkspace({recorder("failing-differently", 42).string()}).openURL(link));
  EXPECT_FALSE(CommandWorkspace({(directory / "no-such-program").string()}).openURL(link));
  EXPECT_FALSE(CommandWorkspace({"zarvo-no-such-opener-on-path"}).openURL(link));
  EXPECT_FALSE(CommandWorkspace(std::vector<std::string>{}).openURL(link)) << "just the link is no program";
}

TEST_F(WorkspaceTest, ASuccessfulProgramGivesTrue) {
  std::optional<URL> parsed = URL::fromString("zarvo://share?manifest=/tmp/x.json");
  ASSERT_TRUE(parsed);
  const URL& link = *parsed;
  EXPECT_TRUE(CommandWorkspace({recorder("opener").string()}).openURL(link));
  EXPECT_EQ(receivedArguments(), std::vector<std::string>{link.absoluteString()});
}

TEST_F(WorkspaceTest, TheSharedWorkspaceCanBeReplacedAndRestored) {
  std::shared_ptr<NSWorkspace> previous = NSWorkspace::sharedWorkspace();
  ASSERT_TRUE(previous);
  std::optional<URL> link = URL::fromString("zarvo://share?manifest=/a");
  ASSERT_TRUE(link);
  auto replacement = std::make_shared<CommandWorkspace>(std::vector<std::string>{recorder("opener").string()});
  NSWorkspace::setSharedWorkspace(replacement);
  EXPECT_EQ(NSWorkspace::sharedWorkspace(), replacement);
  EXPECT_TRUE(NSWorkspace::sharedWorkspace()->openURL(*link));
  NSWorkspace::setSharedWorkspace(previous);
  EXPECT_EQ(NSWorkspace::sharedWorkspace(), previous);
  EXPECT_EQ(receivedArguments(), std::vector<std::string>{"zarvo://share?manifest=/a"});
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "");
  for (std::string entry; std::getline(directories, entry, ':');) {
    if (!entry.empty() && ::access((fs::path(entry) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST_F(WorkspaceTest, XdgOpenHandsTheLinkToTheRegisteredSchemeHandler) {
  if (!onPath("xdg-open") || !onPath("xdg-mime")) GTEST_SKIP() << "xdg-open and xdg-mime (xdg-utils) are not installed";

  // A desktop of its own: every place xdg-mime and xdg-open look is a fresh directory.
  for (const char* name : {"home", "data", "config", "data-dirs", "config-dirs", "runtime"}) {
    fs::create_directories(directory / name);
  }
  fs::permissions(directory / "runtime", fs::perms::owner_all);
  fs::create_directories(directory / "data" / "applications");
  fs::path handler = recorder("zarvo-handler");
  std::ofstream(directory / "data" / "applications" / "zarvo-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zarvo test handler\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/zarvo;\nNoDisplay=true\n";

  testing::ScopedEnvironment environment;
  environment.set("HOME", (directory / "home").string());
  environment.set("XDG_DATA_HOME", (directory / "data").string());
  environment.set("XDG_CONFIG_HOME", (directory / "config").string());
  environment.set("XDG_DATA_DIRS", (directory / "data-dirs").string());
  environment.set("XDG_CONFIG_DIRS", (directory / "config-dirs").string());
  environment.set("XDG_RUNTIME_DIR", (directory / "runtime").string());
  // xdg-open takes the generic desktop's path, which asks xdg-mime for the scheme's
  // default handler, only when a display is named; nothing connects to it. Naming the
  // generic desktop spares it probing for a running one.
  environment.set("DISPLAY", ":0");
  environment.set("XDG_CURRENT_DESKTOP", "X-Generic");
  for (const char* name :
       {"WAYLAND_DISPLAY", "BROWSER", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "XDG_MENU_PREFIX"}) {
    environment.set(name, std::nullopt);
  }

  ASSERT_TRUE(runProgram({"xdg-mime", "default", "zarvo-test.desktop", "x-scheme-handler/zarvo"}));

  std::string link = "zarvo://share?manifest=/tmp/Zarvo%20Share/share-%C3%A9%20a%20b.json";
  std::optional<URL> url = URL::fromString(link);
  ASSERT_TRUE(url);
  EXPECT_TRUE(CommandWorkspace({"xdg-open"}).openURL(*url));
  EXPECT_EQ(receivedArguments(), std::vector<std::string>{link});
}

// The registry starts the handler as the desktop's launchers do and answers once it has
// started: what the handler then does (succeed, fail, print) is its own, and reaches
// none of the caller's streams.
TEST_F(WorkspaceTest, TheApplicationRegistryStartsTheDefaultHandlerDetachedWithoutADisplay) {
  if (!onPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  testing::TemporaryDesktop desktop;
  testing::ScopedEnvironment environment;
  for (const auto& [name, value] : desktop.environment(testing::TemporaryDesktop::Display::none)) {
    environment.set(name, value);
  }
  ASSERT_TRUE(runProgram({"xdg-mime", "default", "zarvo-test.desktop", "x-scheme-handler/zarvo"}));
  std::optional<URL> parsed = URL::fromString("zarvo://share?manifest=/tmp/Zarvo%20Share/share-%C3%A9%20a%20b.json");
  ASSERT_TRUE(parsed);
  const URL& link = *parsed;
  struct Case {
    const char* name;
    std::optional<int> handlerStatus;  // None: no entry for the registered handler.
    bool opened;
  };
  for (const Case& c : {Case{"a handler that succeeds", 0, true}, Case{"a handler that fails", 3, true},
                        Case{"no handler", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(received());
    fs::remove(desktop.applications() / "zarvo-test.desktop");
    if (c.handlerStatus) {
      fs::path handler = recorder("handler", *c.handlerStatus);
      // Its session and process group, after its output.
      std::ofstream(directory / "say") << "#!/bin/sh\necho handled on standard output\n"
                                       << "echo handled on standard error >&2\n"
                                       // Fields 5 and 6 of /proc/PID/stat: its process group and session.
                                       << "read -r pid comm state parent group session rest < /proc/$$/stat; "
                                       << "echo \"$session $group\" > '" << (directory / "ids").string() << "'\n"
                                       << "exec '" << handler.string() << "' \"$@\"\n";
      fs::permissions(directory / "say", fs::perms::owner_all);
      desktop.writeHandlerEntry("zarvo-test.desktop", (directory / "say").string() + " %u");
    }
    fflush(stdout);
    fflush(stderr);
    int savedOut = ::dup(STDOUT_FILENO);
    int savedError = ::dup(STDERR_FILENO);
    int out = ::open((directory / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int error = ::open((directory / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    CommandWorkspace workspace;
    bool opened = workspace.openURL(link);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedError, STDERR_FILENO);
    for (int descriptor : {out, error, savedOut, savedError}) ::close(descriptor);
    EXPECT_EQ(opened, c.opened);
    if (!c.handlerStatus) {
      ASSERT_TRUE(workspace.lastEnd());
      EXPECT_EQ(workspace.lastEnd()->exitStatus, kNoApplicationForTheScheme) << "no handler is told apart";
      continue;
    }
    ASSERT_TRUE(testing::waitForFile(received())) << "the handler never ran";
    EXPECT_EQ(receivedArguments(), std::vector<std::string>{link.absoluteString()});
    EXPECT_EQ(testing::readFile(directory / "stdout"), "") << "the handler's output reaches none of our streams";
    EXPECT_EQ(testing::readFile(directory / "stderr"), "") << "the handler's output reaches none of our streams";
    std::istringstream ids(testing::readFile(directory / "ids"));
    pid_t session = 0, group = 0;
    ASSERT_TRUE(ids >> session >> group) << testing::readFile(directory / "ids");
    EXPECT_NE(session, ::getsid(0)) << "the handler runs in a session of its own";
    EXPECT_NE(group, ::getpgrp()) << "and in a process group of its own";
  }
}

}  // namespace
}  // namespace zarvo
