// How the installed zarvo-share ends in the sandbox its entitlements ask for, beside a
// copy of the installation whose entitlements ask for none: each run ends as the
// extension does unconfined (the same status, the same words, the same report, the
// same files left), when the share directory cannot be made, when it is removed while
// the share runs (and made again, and zarvo-receive takes what was handed off from
// it), and when the run writes nothing (no directory made for it stays, parents
// included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// Turns a wait for something that never comes into a failed test.
constexpr auto kGuard = std::chrono::seconds(60);

// A copy of the suite's installation whose entitlements ask for no sandbox: the command
// as the extension runs with the entitlement off.
class UnsandboxedInstallation {
 public:
  UnsandboxedInstallation() {
    const fs::path installed = testing::installedPrefix();
    const fs::path bundle = fs::path("share") / "zarvo-share" / "bundle";
    fs::create_directories(prefix() / "bin");
    fs::create_directories(prefix() / bundle);
    // The bundle is found beside the executable (/proc/self/exe), so it is a file here.
    std::error_code error;
    fs::create_hard_link(installed / "bin" / "zarvo-share", command(), error);
    if (error) fs::copy_file(installed / "bin" / "zarvo-share", command());
    fs::create_directory_symlink(installed / "libexec", prefix() / "libexec");
    fs::copy_file(installed / bundle / "Info.plist", prefix() / bundle / "Info.plist");
    std::string entitlements = testing::readFile(installed / bundle / "ZarvoShare.entitlements");
    const std::string on = "<key>com.apple.security.app-sandbox</key>\n\t<true/>";
    EXPECT_NE(entitlements.find(on), std::string::npos) << entitlements;
    entitlements.replace(entitlements.find(on), on.size(), "<key>com.apple.security.app-sandbox</key>\n\t<false/>");
    std::ofstream(prefix() / bundle / "ZarvoShare.entitlements") << entitlements;
  }

  fs::path command() const { return prefix() / "bin" / "zarvo-share"; }

 private:
  fs::path prefix() const { return root_.path(); }
  testing::TemporaryDirectory root_;
};

// What a run left: its status and words, and every entry below the home, each with a
// fresh UUID written as <UUID>, so that two runs compare.
struct Left {
  int status = -1;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> entries;  // Relative path: "directory" or "file".
};

std::string withoutUUIDs(const std::string& text) {
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_replace(text, uuid, "<UUID>");
}

std::map<std::string, std::string> entriesBelow(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    entries[withoutUUIDs(fs::relative(entry.path(), root).string())] = entry.is_directory() ? "directory" : "file";
  }
  return entries;
}

// One ending: how the home is laid out before, what the command is given, what (if
// anything) is done while it runs, and what it must end with, in both installations.
struct EndingCase {
  const char* name;
  std::function<void(const fs::path& home)> before = [](const fs::path&) {};
  std::function<std::vector<std::string>(const fs::path& home)> arguments;
  bool withHome = true;  // False: neither HOME nor XDG_DATA_HOME.
  std::function<void(const fs::path& home)> during = nullptr;
  int status;
  const char* says;  // A part of what it prints or tells.
  std::map<std::string, std::string> leaves;
  bool received = false;  // Whether zarvo-receive takes what it handed off.
  const char* landlockFailsWith = nullptr;
  bool sameWords = true;  // False where the entitlement decides the words (--require-sandbox).
};

fs::path shareDirectoryOf(const fs::path& home) { return home / ".local" / "share" / "ZarvoShare"; }

// Opens the FIFO `fifo` for writing (which waits for the share, which opens it before it
// confines itself), then fills it beyond what the pipe holds, so that the write ends only
// once the extension is reading (confined by then); then `meanwhile`, then the rest.
void feedOnceRead(const fs::path& fifo, const std::function<void()>& meanwhile) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << fifo;
  int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string first(static_cast<std::size_t>(capacity) + 4096, 'a');
  EXPECT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  meanwhile();
  EXPECT_EQ(::write(fd, "z\n", 2), 2);
  ::close(fd);
}

// Waits until a stored copy of `bytes` stands in `directory`.
void waitForStoredCopy(const fs::path& directory, std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".png" && entry.file_size(error) == bytes) return;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no stored copy came";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class SandboxEndingsTest : public ::testing::Test {
 protected:
  Left run(const fs::path& command, const EndingCase& c) {
    fs::remove_all(home());
    fs::create_directory(home());
    c.before(home());
    std::vector<std::string> argv = c.arguments(home());
    argv.insert(argv.begin(), command.string());
    if (c.landlockFailsWith) argv.insert(argv.begin(), {ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, c.landlockFailsWith});
    std::map<std::string, std::optional<std::string>> environment = {{"XDG_DATA_HOME", std::nullopt}};
    environment["HOME"] = c.withHome ? std::optional(home().string()) : std::nullopt;
    std::future<CommandResult> running = std::async(
        std::launch::async, [argv, environment] { return testing::runCommand(argv, {.environment = environment}); });
    if (c.during) c.during(home());
    CommandResult result = running.get();
    Left left{result.exitStatus, withoutUUIDs(result.standardOutput), withoutUUIDs(result.standardError),
              entriesBelow(home())};
    if (c.received) {
      CommandResult taken = testing::runCommand(
          {testing::installedProgram("bin/zarvo-receive"), "--consume", handedOffManifest(result.standardOutput)},
          {.environment = {{"HOME", home().string()}, {"XDG_DATA_HOME", std::nullopt}}});
      EXPECT_EQ(taken.exitStatus, 0) << taken.standardError;
      EXPECT_TRUE(fs::is_empty(shareDirectoryOf(home()))) << "zarvo-receive took it whole";
    }
    return left;
  }

  static std::string handedOffManifest(const std::string& output) {
    std::size_t at = output.find("manifest=");
    return at == std::string::npos ? "" : output.substr(at + 9, output.find('\n', at) - at - 9);
  }

  fs::path home() const { return scratch_.path() / "home"; }
  fs::path outside() const { return scratch_.path(); }

  testing::TemporaryDirectory scratch_;
};

TEST_F(SandboxEndingsTest, TheSandboxedCommandEndsAsTheUnsandboxedOne) {
  UnsandboxedInstallation entitlementOff;
  const fs::path latin1 = outside() / "latin1.txt";
  std::ofstream(latin1) << "caf\xe9";
  const fs::path picture = outside() / "picture.png";
  std::ofstream(picture) << "png bytes";
  const fs::path fifo = outside() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path scenario = outside() / "scenario.json";
  std::ofstream(scenario) << R"({"inputItems":[{"attributedContentText":"a note"}]})";
  const fs::path noItems = outside() / "no-items.json";
  std::ofstream(noItems) << R"({"inputItems":[]})";
  auto share = [](std::vector<std::string> items) {
    return [items](const fs::path&) {
      std::vector<std::string> argv = {"--opener", "/bin/true"};
      argv.insert(argv.end(), items.begin(), items.end());
      return argv;
    };
  };
  auto fileInTheWay = [](const fs::path& home) {
    fs::create_directories(home / ".local" / "share");
    std::ofstream(shareDirectoryOf(home)) << "in the way";
  };
  const std::map<std::string, std::string> theFileInTheWay = {
      {".local", "directory"}, {".local/share", "directory"}, {".local/share/ZarvoShare", "file"}};
  const std::string oneCompletion = R"("completions": [
    {
      "items": null,
      "mainThread": true
    }
  ],
  "hostOpened": [])";
  const std::vector<EndingCase> cases = {
      {.name = "a scenario, a file where the share directory would be",
       .before = fileInTheWay,
       .arguments =
           [&](const fs::path&) {
             return std::vector<std::string>{"--scenario", scenario.string()};
           },
       .status = 0,
       .says = oneCompletion.c_str(),
       .leaves = theFileInTheWay},
      {.name = "a share, a file where the share directory would be",
       .before = fileInTheWay,
       .arguments = share({"a note"}),
       .status = 1,
       .says = "Nothing was handed off: the share directory",
       .leaves = theFileInTheWay},
      {.name = "a scenario, no data directory",
       .arguments =
           [&](const fs::path&) {
             return std::vector<std::string>{"--scenario", scenario.string()};
           },
       .withHome = false,
       .status = 0,
       .says = oneCompletion.c_str(),
       .leaves = {}},
      {.name = "a share, no data directory",
       .arguments = share({"a note"}),
       .withHome = false,
       .status = 1,
       .says = "Nothing was handed off: there is no data directory: neither XDG_DATA_HOME nor HOME",
       .leaves = {}},
      {.name = "a scenario of no input items",
       .arguments =
           [&](const fs::path&) {
             return std::vector<std::string>{"--scenario", noItems.string()};
           },
       .status = 0,
       .says = oneCompletion.c_str(),
       .leaves = {}},
      {.name = "a share of only invalid --data",
       .arguments = share({"--data", "public.plain-text=" + latin1.string()}),
       .status = 1,
       .says = "not valid UTF-8",
       .leaves = {}},
      {.name = "a share of only invalid --data, --require-sandbox without Landlock",
       .arguments = share({"--require-sandbox", "--data", "public.plain-text=" + latin1.string()}),
       .status = 1,
       .says = "",
       .leaves = {},
       .landlockFailsWith = "ENOSYS",
       .sameWords = false},
      {.name = "the share directory removed before the first write",
       .arguments = share({"--data", "public.plain-text=" + fifo.string()}),
       .during = [&](const fs::path& home) { feedOnceRead(fifo, [&] { fs::remove_all(shareDirectoryOf(home)); }); },
       .status = 0,
       .says = "Handed off 0 files, 1 text and 0 links: ",
       .leaves = {{".local", "directory"},
                  {".local/share", "directory"},
                  {".local/share/ZarvoShare", "directory"},
                  {".local/share/ZarvoShare/share-<UUID>.json", "file"}},
       .received = true},
      {.name = "the share directory removed with a stored copy, during a --data FIFO read",
       .arguments = share({"--data", "public.png=" + picture.string(), "--data", "public.plain-text=" + fifo.string()}),
       .during =
           [&](const fs::path& home) {
             feedOnceRead(fifo, [&] {
               waitForStoredCopy(shareDirectoryOf(home), 9);
               fs::remove_all(shareDirectoryOf(home));
             });
           },
       .status = 4,
       .says = "was gone before the hand-off",
       .leaves = {{".local", "directory"},
                  {".local/share", "directory"},
                  {".local/share/ZarvoShare", "directory"},
                  {".local/share/ZarvoShare/share-<UUID>.json", "file"}},
       .received = true},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Left sandboxed = run(testing::installedCommand(), c);
    EXPECT_EQ(sandboxed.status, c.status) << sandboxed.output << sandboxed.errors;
    EXPECT_NE((sandboxed.output + sandboxed.errors).find(c.says), std::string::npos)
        << sandboxed.output << sandboxed.errors;
    EXPECT_EQ(sandboxed.entries, c.leaves);
    Left unsandboxed = run(entitlementOff.command(), c);
    EXPECT_EQ(unsandboxed.status, sandboxed.status) << unsandboxed.output << unsandboxed.errors;
    EXPECT_EQ(unsandboxed.entries, sandboxed.entries);
    if (c.sameWords) {
      EXPECT_EQ(unsandboxed.output, sandboxed.output);
      EXPECT_EQ(unsandboxed.errors, sandboxed.errors);
    }
  }
}

}  // namespace
}  // namespace zarvo
