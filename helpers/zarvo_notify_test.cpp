// zarvo-notify and `zarvo-share --notify` on a private session bus (dbus-run-session)
// with a recording notification service: what a notification says for each way a share
// ends, and that nothing hangs or fails when no service is there or none answers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/file_descriptor.h"
#include "testing/command_runner.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

// A hang guard, not a measure: every case here ends within a few seconds.
constexpr std::chrono::milliseconds kHangGuard{30000};

// How the recording service behaves.
struct ServiceSettings {
  std::string capabilities{};
  bool silent = false;
};

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("dbus-run-session")) {
      GTEST_SKIP() << "dbus-run-session (package dbus-daemon) is not installed: no private session bus";
    }
    fs::create_directories(work());
    std::ofstream(opener(0)) << "#!/bin/sh\nexit 0\n";
    std::ofstream(opener(1)) << "#!/bin/sh\nexit 1\n";
    for (int status : {0, 1}) fs::permissions(opener(status), fs::perms::owner_all);
    std::ofstream(notText()) << "\xff\xfe";
    ASSERT_EQ(::mkfifo((work() / "fifo").c_str(), 0600), 0);
    // The private bus's daemon would share the command's standard error, and say there,
    // whenever it gets to it, what it thinks of its limits ("Failed to set fd limit" where
    // root lacks CAP_SYS_RESOURCE), in pieces that other lines may split: not the
    // command's, so it says nothing there.
    std::ofstream(quietDaemon()) << "#!/bin/sh\nexec dbus-daemon \"$@\" 2>/dev/null\n";
    fs::permissions(quietDaemon(), fs::perms::owner_all);
  }

  fs::path work() const { return home.dataHome() / "work"; }
  fs::path opener(int status) const { return work() / ("opener-" + std::to_string(status)); }
  // A file whose bytes are not UTF-8 text.
  std::string notText() const { return (work() / "not-text.txt").string(); }
  static std::string helper() { return ZARVO_INSTALLED_PREFIX "/" ZARVO_HELPER_DIRECTORY "/zarvo-notify"; }
  fs::path quietDaemon() const { return work() / "quiet-dbus-daemon"; }
  std::vector<std::string> privateBus() const {
    return {"dbus-run-session", "--dbus-daemon=" + quietDaemon().string(), "--"};
  }

  // Runs `command` on a fresh session bus on which the recording service owns the
  // notifications' name.
  CommandResult runWithService(const std::vector<std::string>& command, const ServiceSettings& settings = {}) {
    std::vector<std::string> argv = privateBus();
    argv.insert(argv.end(), {ZARVO_RECORDING_NOTIFICATION_SERVICE, "--record", (work() / "notifications").string()});
    if (!settings.capabilities.empty()) argv.insert(argv.end(), {"--capabilities", settings.capabilities});
    if (settings.silent) argv.push_back("--silent");
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return testing::runCommand(argv, {.timeout = kHangGuard});
  }

  // Runs `command` on a fresh session bus that no notification service is on.
  CommandResult runWithoutService(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = privateBus();
    argv.insert(argv.end(), command.begin(), command.end());
    return testing::runCommand(argv, {.timeout = kHangGuard});
  }

  // What the service recorded, one object per notification.
  std::vector<json> notifications() const {
    std::vector<json> recorded;
    std::ifstream file(work() / "notifications");
    for (std::string line; std::getline(file, line);) recorded.push_back(json::parse(line));
    return recorded;
  }

  std::vector<std::string> share(int openerStatus, std::vector<std::string> arguments) const {
    std::vector<std::string> argv{testing::installedCommand(), "--opener", opener(openerStatus).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  testing::TemporaryDataHome home;
};

TEST_F(NotificationTest, TheHelperSendsOneNotificationEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    const char* capabilities;
    const char* body;
  };
  const Case cases[] = {
      {"body-markup,actions", "Not handed off: &lt;no handler&gt; for zarvo:&amp; &lt;"},
      {"actions", "Not handed off: <no handler> for zarvo:& <"},
      {"", "Not handed off: <no handler> for zarvo:& <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    CommandResult result = runWithService(
        {helper(), "Not shared with Zarvo", "Not handed off: <no handler> for zarvo:& <", "dialog-error"},
        {.capabilities = c.capabilities});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    std::vector<json> recorded = notifications();
    ASSERT_EQ(recorded.size(), 1u);
    const json& notification = recorded[0];
    EXPECT_EQ(notification["app_name"], "Zarvo Share");
    EXPECT_EQ(notification["replaces_id"], 0);
    EXPECT_EQ(notification["app_icon"], "dialog-error");
    EXPECT_EQ(notification["summary"], "Not shared with Zarvo");
    EXPECT_EQ(notification["body"], c.body);
    EXPECT_EQ(notification["actions"], json::array());
    EXPECT_EQ(notification["hints"]["desktop-entry"], "'zarvo-share'");
    EXPECT_EQ(notification["hints"]["urgency"], "byte 0x01");
    EXPECT_EQ(notification["expire_timeout"], -1);
  }
}

// Every way of not reaching a service ends the helper with status 1, silently.
TEST_F(NotificationTest, TheHelperIsSilentWithoutAServiceThatAnswers) {
  const std::vector<std::string> notify{helper(), "Shared with Zarvo", "Handed off", "mail-send"};
  fs::create_directories(work() / "runtime");
  fs::create_directories(work() / "runtime-with-file");
  std::ofstream(work() / "runtime-with-file" / "bus") << "not a socket";
  // A bus that takes the connection and never says a word: the handshake would wait for
  // good without the helper's own deadline.
  const fs::path mute = work() / "mute-bus";
  FileDescriptor muteBus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(mute.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, mute.c_str());
  ASSERT_EQ(::bind(muteBus.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(muteBus.get(), 8), 0);
  // Two of these wait out the helper's deadline: all run at once, so that the test
  // waits for it once.
  struct Case {
    const char* name;
    std::future<CommandResult> result;
  };
  auto run = [](std::function<CommandResult()> command) { return std::async(std::launch::async, std::move(command)); };
  Case cases[] = {
      {"no service on the bus", run([&] { return runWithoutService(notify); })},
      {"a service that never answers", run([&] { return runWithService(notify, {.silent = true}); })},
      {"a bus that never speaks", run([&] {
         return testing::runCommand(
             notify,
             {.environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + mute.string()}}, .timeout = kHangGuard});
       })},
      {"no session bus, an empty runtime directory", run([&] {
         return testing::runCommand(notify, {.environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                             {"XDG_RUNTIME_DIR", (work() / "runtime").string()}},
                                             .timeout = kHangGuard});
       })},
      {"no session bus, a runtime directory whose bus is a file", run([&] {
         return testing::runCommand(notify,
                                    {.environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                     {"XDG_RUNTIME_DIR", (work() / "runtime-with-file").string()}},
                                     .timeout = kHangGuard});
       })},
      {"no session bus, no runtime directory", run([&] {
         return testing::runCommand(
             notify, {.environment = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}},
                      .timeout = kHangGuard});
       })},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult result = c.result.get();
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
  }
}

TEST_F(NotificationTest, TheHelperRefusesAnythingButThreeArguments) {
  CommandResult result = testing::runCommand({helper(), "summary only"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.standardError.find("usage: zarvo-notify SUMMARY BODY ICON"), std::string::npos)
      << result.standardError;
}

// The command tells how the share ended, with the sentence it prints as the body.
TEST_F(NotificationTest, TheCommandNotifiesHowTheShareEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exitStatus;
    const char* summary;
    const char* icon;
    std::string bodyStart;
  };
  const Case cases[] = {
      {"handed off", share(0, {"--notify", "a note"}), 0, "Shared with Zarvo", "mail-send",
       "Handed off 0 files, 1 text and 0 links: "},
      {"not handed off", share(1, {"--notify", "a note"}), 1, "Not shared with Zarvo", "dialog-error",
       "Not handed off: no application handles zarvo: links"},
      {"handed off, not whole", share(0, {"--notify", "a note", "--data", "public.plain-text=" + notText()}), 4,
       "Shared with Zarvo, but not everything", "dialog-warning",
       "--data public.plain-text=" + notText() + " gave nothing: "},
      {"timed out reading a FIFO that nobody writes",
       share(0, {"--notify", "--timeout", "0.5", "--data", "public.png=" + (work() / "fifo").string()}), 3,
       "Not shared with Zarvo", "dialog-error", "the share did not finish within 0.5 s"},
      {"refused", share(0, {"--notify", "--file", "/nonexistent/report.pdf"}), 2,
       "Nothing shared with Zarvo: the items were refused", "dialog-error", "--file /nonexistent/report.pdf"},
      {"an option it does not know", share(0, {"--notify", "--bogus", "a note"}), 2,
       "Nothing shared with Zarvo: the items were refused", "dialog-error", "The following argument"},
      {"an option without its value", share(0, {"a note", "--notify", "--file"}), 2,
       "Nothing shared with Zarvo: the items were refused", "dialog-error", "--file"},
      {"a time-out of nothing", share(0, {"--timeout", "0", "--notify", "a note"}), 2,
       "Nothing shared with Zarvo: the items were refused", "dialog-error", "--timeout"},
      {"handed off, reported as JSON", share(0, {"--notify", "--json", "a note"}), 0, "Shared with Zarvo", "mail-send",
       "Handed off 0 files, 1 text and 0 links: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult result = runWithService(c.argv);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    std::vector<json> recorded = notifications();
    ASSERT_EQ(recorded.size(), 1u) << result.standardError;
    EXPECT_EQ(recorded[0]["summary"], c.summary);
    EXPECT_EQ(recorded[0]["app_icon"], c.icon);
    std::string body = recorded[0]["body"];
    EXPECT_EQ(body.rfind(c.bodyStart, 0), 0u) << body;
    EXPECT_EQ(body.find('\n'), std::string::npos) << body;
  }
}

TEST_F(NotificationTest, TheCommandSendsNothingWithoutNotify) {
  CommandResult result = runWithService(share(0, {"a note"}));
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(notifications().size(), 0u);
}

// A notification that cannot be shown changes nothing the command says or returns.
TEST_F(NotificationTest, TheCommandEndsAsWithoutNotifyWhenNoServiceAnswers) {
  CommandResult plain = runWithoutService(share(1, {"a note"}));
  struct Case {
    const char* name;
    CommandResult result;
  };
  const Case cases[] = {
      {"no service on the bus", runWithoutService(share(1, {"--notify", "a note"}))},
      {"a service that never answers", runWithService(share(1, {"--notify", "a note"}), {.silent = true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.exitStatus, plain.exitStatus) << c.result.standardError;
    // Each run names its own manifest.
    auto withoutNames = [](const std::string& told) {
      return std::regex_replace(told, std::regex("share-[0-9A-F-]{36}\\.json"), "share-UUID.json");
    };
    EXPECT_EQ(withoutNames(c.result.standardError), withoutNames(plain.standardError));
    EXPECT_EQ(c.result.standardOutput.substr(0, 30), plain.standardOutput.substr(0, 30));
  }
}

}  // namespace
}  // namespace zarvo
