// A share handed off end to end through the installed commands and the real desktop
// machinery, in a desktop of the test's own: zarvo-share opens the link, and
// zarvo-receive --json, registered with xdg-mime as the zarvo: handler, receives
// exactly what was shared, however awkward its names. With a display, the host's
// xdg-open reaches the handler and the workspace is not asked; without one, xdg-open
// fails and the workspace (GIO) starts the handler as the desktop's launchers do,
// detached. Either way the handler's output never reaches zarvo-share's --json report,
// and an application the workspace started is the desktop's: it outlives the command
// and holds none of its pipes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "handoff_format/hand_off_link.h"
#include "receive_command/handler_registration.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;
using testing::TemporaryDesktop;

constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// The lines of `text` that are JSON objects.
std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) objects.push_back(std::move(parsed));
  }
  return objects;
}

class DesktopHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::runCommand({"sh", "-c", "command -v xdg-open && command -v xdg-mime"}).exitStatus != 0) {
      GTEST_SKIP() << "xdg-open and xdg-mime (xdg-utils) are not installed";
    }
  }

  // Registers `exec` as the handler of zarvo: links, with its entry where the desktop
  // looks (the system's data directories, so that the user's may be named anyhow).
  void registerHandler(const std::string& exec, const std::map<std::string, std::optional<std::string>>& environment) {
    fs::path applications = desktop.root() / "data-dirs" / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "zarvo-test-receiver.desktop")
        << "[Desktop Entry]\nType=Application\nName=Zarvo test receiver\nExec=" << exec
        << "\nMimeType=x-scheme-handler/zarvo;\nNoDisplay=true\n";
    CommandResult registered = testing::runCommand(
        {"xdg-mime", "default", "zarvo-test-receiver.desktop", "x-scheme-handler/zarvo"}, {.environment = environment});
    ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
  }

  std::map<std::string, std::optional<std::string>> environment(TemporaryDesktop::Display display,
                                                                const std::optional<fs::path>& dataHome) const {
    auto changes = desktop.environment(display, {desktop.root() / "data-dirs"}, kSystemPath);
    if (dataHome) changes["XDG_DATA_HOME"] = dataHome->string();
    return changes;
  }

  TemporaryDesktop desktop;
};

TEST_F(DesktopHandOffTest, TheRegisteredReceiverGetsExactlyWhatWasSharedThroughEitherWay) {
  fs::path files = desktop.root() / "files";
  fs::create_directories(files);
  std::vector<std::string> shared;
  for (const char* name : {"a b.txt", "100%.txt", "a&b=c+d.txt", "#hash?.txt", "quote\"s'.txt", "line\nbreak.txt",
                           "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "%41%2F.txt"}) {
    std::ofstream(files / name) << name;
    shared.push_back((files / name).string());
  }
  const std::vector<std::string> texts = {"% & = + # ?", "\"double\" 'single'", "line\nbreak",
                                          "caf\xc3\xa9 \xf0\x9f\x98\x80", "  spaced  "};
  const std::vector<std::string> links = {"https://example.com/a%20b?x=1&y=2+3#frag",
                                          "mailto:someone@example.com?subject=a%26b"};

  struct Way {
    const char* name;
    TemporaryDesktop::Display display;
    // xdg-open's generic path splits its directory lists at spaces, so with a display
    // the data home keeps a plain name; GIO takes any.
    std::optional<std::string> dataHomeName;
    bool workspaceAsked;
  };
  const Way ways[] = {
      {"with a display: the host's xdg-open", TemporaryDesktop::Display::named, std::nullopt, false},
      {"without a display: the workspace", TemporaryDesktop::Display::none,
       "data home & % # ? + = 'q' \"dq\" caf\xc3\xa9", true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::optional<fs::path> dataHome;
    if (way.dataHomeName) dataHome = desktop.root() / *way.dataHomeName;
    auto changes = environment(way.display, dataHome);
    // The handler writes what it received into a file of the test's, whole at once: the
    // workspace's handler runs on its own, after zarvo-share has ended.
    fs::path received = desktop.root() / "received.json";
    fs::remove(received);
    fs::path handler = desktop.root() / "receive-into-file";
    std::ofstream(handler) << "#!/bin/sh\n'" << testing::installedProgram("bin/zarvo-receive") << "' --json \"$1\" > '"
                           << received.string() << ".part' && mv '" << received.string() << ".part' '"
                           << received.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    registerHandler(desktopExecArgument(handler.string()) + " %u", changes);

    std::vector<std::string> argv{testing::installedCommand(), "--json"};
    for (const std::string& file : shared) argv.insert(argv.end(), {"--file", file});
    for (const std::string& text : texts) argv.insert(argv.end(), {"--text", text});
    for (const std::string& link : links) argv.insert(argv.end(), {"--url", link});
    CommandResult result = testing::runCommand(argv, {.environment = changes});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;

    // Standard output is zarvo-share's report and nothing else.
    json report = json::parse(result.standardOutput, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(report.is_object()) << "the handler's output leaked into --json: " << result.standardOutput;
    ASSERT_EQ(report["hostOpened"].size(), 1u);
    const std::string link = report["hostOpened"][0];
    EXPECT_EQ(report["workspaceOpened"], way.workspaceAsked ? json::array({link}) : json::array());

    ASSERT_TRUE(testing::waitForFile(received)) << "the handler never received the share: " << result.standardError;
    std::vector<json> lines = jsonLines(testing::readFile(received));
    ASSERT_EQ(lines.size(), 1u) << testing::readFile(received);
    const json& share = lines[0];
    EXPECT_EQ(share["manifest"], manifestPathOfHandOffLink(link).value_or("?"));
    EXPECT_EQ(fs::path(share["manifest"].get<std::string>()).parent_path(),
              (dataHome ? *dataHome : desktop.dataHome()) / "ZarvoShare");
    EXPECT_EQ(share["files"], json(shared));
    EXPECT_EQ(share["text"], json(texts));
    EXPECT_EQ(share["urls"], json(links));
  }
}

// The application the workspace starts for the link belongs to the desktop: it lives on
// after zarvo-share has ended (the command ends as soon as it has started, whatever its
// time-out), prints into none of its pipes (the command's caller is not held waiting for
// it), and runs in a session of its own.
TEST_F(DesktopHandOffTest, AnApplicationTheWorkspaceStartedOutlivesTheCommandAndHoldsNoPipe) {
  fs::path pidFile = desktop.root() / "handler.pid";
  fs::path handler = desktop.root() / "lasting-handler";
  std::ofstream(handler) << "#!/bin/sh\necho handler-was-here\necho handler-was-here >&2\n"
                         << "echo $$ > '" << pidFile.string() << ".part' && mv '" << pidFile.string() << ".part' '"
                         << pidFile.string() << "'\nexec sleep 60\n";
  fs::permissions(handler, fs::perms::owner_all);
  auto changes = environment(TemporaryDesktop::Display::none, std::nullopt);
  registerHandler(handler.string() + " %u", changes);

  CommandResult result =
      testing::runCommand({testing::installedCommand(), "--timeout", "20", "a note"}, {.environment = changes});
  EXPECT_EQ(result.exitStatus, 0) << "an application was started for the link: " << result.standardError;
  EXPECT_EQ(result.standardOutput.find("handler-was-here"), std::string::npos) << result.standardOutput;
  EXPECT_EQ(result.standardError.find("handler-was-here"), std::string::npos) << result.standardError;
  ASSERT_TRUE(testing::waitForFile(pidFile)) << "the handler never started: " << result.standardError;
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // A while after the command's end, the application is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(testing::processEnded(pid)) << "the application the workspace started was ended";
  EXPECT_NE(::getsid(pid), ::getsid(0)) << "it runs in a session of its own";
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace zarvo
