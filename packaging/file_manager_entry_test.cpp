// The installed desktop entries and file-manager menus: the freedesktop ones pass
// desktop-file-validate, Dolphin's service menu and Nemo's action (formats of their own
// that the validator rejects) have the keys their file managers read, each one runs
// zarvo-share with --notify and the selected files, names of every kind reach it whole
// (through GIO's launch where GIO launches the entry, else as the format's documented
// rules expand the Exec line), and launched as a file manager launches them, each
// shares the files and tells the desktop so. libfm's reading of the file-manager action
// is tested in file_manager_action_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "handoff_format/hand_off_link.h"
#include "testing/command_runner.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/odd_file_names.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

const fs::path kInstalled = ZARVO_INSTALLED_PREFIX;
const fs::path kOpenWith = kInstalled / "share/applications/zarvo-share.desktop";
const fs::path kThunarSendTo = kInstalled / "share/Thunar/sendto/zarvo-share.desktop";
const fs::path kDolphinServiceMenu = kInstalled / "share/kio/servicemenus/zarvo-share.desktop";
const fs::path kNemoAction = kInstalled / "share/nemo/actions/zarvo-share.nemo_action";
const fs::path kFileManagerAction = kInstalled / "share/file-manager/actions/zarvo-share.desktop";

// The groups of a desktop-entry file, each a map from key to value.
using DesktopFile = std::map<std::string, std::map<std::string, std::string>>;

DesktopFile readDesktopFile(const fs::path& path) {
  DesktopFile groups;
  std::ifstream in(path);
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      EXPECT_FALSE(groups.contains(group)) << "group given twice: " << group;
      groups[group];
      continue;
    }
    std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_FALSE(group.empty()) << "a key before any group: " << line;
    EXPECT_FALSE(groups[group].contains(line.substr(0, equals))) << "key given twice: " << line;
    groups[group][line.substr(0, equals)] = line.substr(equals + 1);
  }
  return groups;
}

std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> items;
  std::stringstream list(value);
  for (std::string item; std::getline(list, item, ';');) items.push_back(item);
  return items;
}

// An Exec line split at spaces (these hold no quoting), with %F replaced by `files`, as
// Dolphin's service menus and Nemo's actions document it: each path of %F one
// argument, whatever it holds.
std::vector<std::string> expandExec(const std::string& exec, const std::vector<std::string>& files) {
  std::vector<std::string> argv;
  std::stringstream words(exec);
  for (std::string word; words >> word;) {
    if (word == "%F") {
      argv.insert(argv.end(), files.begin(), files.end());
    } else {
      argv.push_back(word);
    }
  }
  return argv;
}

TEST(FileManagerEntryTest, FreedesktopEntriesAreValid) {
  if (!testing::onPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  std::vector<fs::path> entries{kThunarSendTo};
  for (const fs::directory_entry& entry : fs::directory_iterator(kInstalled / "share/applications")) {
    if (entry.path().extension() == ".desktop") entries.push_back(entry.path());
  }
  for (const fs::path& entry : entries) {
    SCOPED_TRACE(entry);
    CommandResult result = testing::runCommand({"desktop-file-validate", entry.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput + result.standardError, "");
  }
}

// Installing the package makes no program the handler of zarvo: links for anyone: with
// no default chosen, the desktop's caches would pick an installed entry that declares
// the scheme. A user asks for the handler with zarvo-receive --register.
TEST(FileManagerEntryTest, NoInstalledEntryDeclaresTheZarvoScheme) {
  std::size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kInstalled / "share/applications")) {
    // Not the cache that the install's registration writes.
    if (entry.path().extension() != ".desktop") continue;
    SCOPED_TRACE(entry.path());
    ++entries;
    DesktopFile file = readDesktopFile(entry.path());
    for (const std::string& type : splitList(file["Desktop Entry"]["MimeType"])) {
      EXPECT_FALSE(type.starts_with("x-scheme-handler/zarvo")) << type;
    }
  }
  EXPECT_GE(entries, 1u);
}

TEST(FileManagerEntryTest, DolphinServiceMenuHasTheKeysDolphinReads) {
  DesktopFile menu = readDesktopFile(kDolphinServiceMenu);
  ASSERT_TRUE(menu.contains("Desktop Entry"));
  const auto& entry = menu["Desktop Entry"];
  EXPECT_EQ(entry.at("Type"), "Service");
  EXPECT_EQ(entry.at("X-KDE-ServiceTypes"), "KonqPopupMenu/Plugin");
  EXPECT_EQ(splitList(entry.at("MimeType")), (std::vector<std::string>{"all/allfiles", "inode/directory"}));
  EXPECT_EQ(entry.at("TryExec"), "zarvo-share");
  std::vector<std::string> actions = splitList(entry.at("Actions"));
  ASSERT_EQ(actions, std::vector<std::string>{"sendToZarvo"});
  ASSERT_TRUE(menu.contains("Desktop Action sendToZarvo"));
  const auto& action = menu["Desktop Action sendToZarvo"];
  EXPECT_EQ(action.at("Name"), "Send to Zarvo");
  EXPECT_EQ(action.at("Icon"), "mail-send");
  EXPECT_EQ(action.at("Exec"), "zarvo-share --notify --files -- %F");
  EXPECT_EQ(menu.size(), 2u) << "a group that no action names";
}

TEST(FileManagerEntryTest, NemoActionHasTheKeysNemoReads) {
  DesktopFile action = readDesktopFile(kNemoAction);
  ASSERT_EQ(action.size(), 1u);
  const auto& entry = action["Nemo Action"];
  EXPECT_EQ(entry.at("Name"), "Share with Zarvo");
  EXPECT_EQ(entry.at("Icon-Name"), "mail-send");
  // Any selection of one item or more, of any kind, folders included.
  EXPECT_EQ(entry.at("Selection"), "notnone");
  EXPECT_EQ(entry.at("Extensions"), "any;");
  EXPECT_EQ(entry.at("Dependencies"), "zarvo-share;");
  // Quoting would put the quotes into the arguments: Nemo passes each path whole alone.
  EXPECT_FALSE(entry.contains("Quote"));
  EXPECT_FALSE(entry.contains("Separator"));
}

// Every menu entry hands the selected files, all of them (%F), to zarvo-share after
// "--" (a file named like an option stays a file), and asks for a notification: a share
// started from a menu has no terminal.
TEST(FileManagerEntryTest, EveryEntryRunsZarvoShareWithNotifyAndTheFiles) {
  struct Case {
    fs::path file;
    std::string group;
  };
  const Case cases[] = {
      {kOpenWith, "Desktop Entry"},
      {kThunarSendTo, "Desktop Entry"},
      {kDolphinServiceMenu, "Desktop Action sendToZarvo"},
      {kNemoAction, "Nemo Action"},
      {kFileManagerAction, "X-Action-Profile share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DesktopFile file = readDesktopFile(c.file);
    EXPECT_EQ(file[c.group]["Exec"], "zarvo-share --notify --files -- %F");
    EXPECT_FALSE(file[c.group]["Icon"].empty() && file[c.group]["Icon-Name"].empty() &&
                 file["Desktop Entry"]["Icon"].empty());
  }
}

// A zarvo-share that records its arguments, first on PATH, and the launchers of every
// entry given a selection of every odd name: each reaches it whole, in order.
class OddNameLaunchTest : public ::testing::Test {
 protected:
  OddNameLaunchTest() {
    fs::create_directories(bin);
    std::ofstream(bin / "zarvo-share") << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (work.path() / "arguments").string()
                                       << "'\necho recorded > '" << (work.path() / "recorded").string() << "'\n";
    fs::permissions(bin / "zarvo-share", fs::perms::owner_all);
    EXPECT_TRUE(testing::makeFifo(work.path() / "recorded"));
    // Held open, so that a recorder run directly (whose end the launch waits for) writes
    // its line without waiting for the reader.
    held = std::make_unique<testing::FifoRelease>(work.path() / "recorded", 0);
    for (const std::string& name : testing::kOddFileNames) {
      selection.push_back((work.path() / name).string());
      std::ofstream(selection.back()) << name;
    }
  }

  // Runs `launcher` and waits for the recording zarvo-share it starts, directly or not:
  // the arguments it was given.
  std::vector<std::string> argumentsOfLaunch(const std::vector<std::string>& launcher) {
    std::string path = bin.string() + ":" + std::getenv("PATH");
    CommandResult result = testing::runCommand(launcher, {.environment = {{"PATH", path}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (!testing::readLineFromFifo(work.path() / "recorded")) return {};
    std::string recorded = testing::readFile(work.path() / "arguments");
    std::vector<std::string> arguments;
    for (std::size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(recorded.substr(start, end - start));
    }
    return arguments;
  }

  testing::TemporaryDirectory work;
  fs::path bin = work.path() / "bin";
  std::unique_ptr<testing::FifoRelease> held;
  std::vector<std::string> selection;
};

TEST_F(OddNameLaunchTest, GioLaunchPassesEveryNameWhole) {
  if (!testing::onPath("gio")) GTEST_SKIP() << "gio (package libglib2.0-bin) is not installed";
  std::vector<std::string> expected{"--notify", "--files", "--"};
  expected.insert(expected.end(), selection.begin(), selection.end());
  for (const fs::path& entry : {kOpenWith, kThunarSendTo}) {
    SCOPED_TRACE(entry);
    std::vector<std::string> launcher{"gio", "launch", entry.string()};
    launcher.insert(launcher.end(), selection.begin(), selection.end());
    EXPECT_EQ(argumentsOfLaunch(launcher), expected);
  }
}

// Dolphin's service menus and Nemo's actions have no launcher here to call: this is a
// test of our reading of their documented rules (expandExec), and of what zarvo-share
// is then given.
TEST_F(OddNameLaunchTest, DolphinAndNemoEntriesAsTheirDocumentedRulesExpandThem) {
  std::vector<std::string> expected{"--notify", "--files", "--"};
  expected.insert(expected.end(), selection.begin(), selection.end());
  const std::pair<fs::path, std::string> entries[] = {{kDolphinServiceMenu, "Desktop Action sendToZarvo"},
                                                      {kNemoAction, "Nemo Action"}};
  for (const auto& [entry, group] : entries) {
    SCOPED_TRACE(entry);
    std::vector<std::string> argv = expandExec(readDesktopFile(entry)[group]["Exec"], selection);
    argv.front() = (bin / argv.front()).string();
    EXPECT_EQ(argumentsOfLaunch(argv), expected);
  }
}

// Launched as the file manager launches it, with two files selected, in a temporary
// desktop: the desktop's URL handler (a recording xdg-open first on PATH) gets the
// link, the manifest lists both files in order, and a notification says it worked.
class FileManagerLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("dbus-run-session")) GTEST_SKIP() << "dbus-run-session (package dbus-daemon) is not installed";
    fs::create_directories(bin());
    std::ofstream(bin() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (work() / "opened").string()
                                      << "'\n";
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    std::ofstream(work() / "report 1.pdf") << "%PDF";
    std::ofstream(work() / "--notes.txt") << "notes";
  }

  fs::path work() const { return home.dataHome() / "work"; }
  fs::path bin() const { return work() / "bin"; }
  std::vector<std::string> selected() const {
    return {(work() / "report 1.pdf").string(), (work() / "--notes.txt").string()};
  }

  CommandResult launch(const std::vector<std::string>& launcher) const {
    std::vector<std::string> argv{"dbus-run-session",
                                  "--",
                                  ZARVO_RECORDING_NOTIFICATION_SERVICE,
                                  "--record",
                                  (work() / "notifications").string(),
                                  "--expect",
                                  "1",
                                  "--"};
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    std::string path = bin().string() + ":" + (kInstalled / "bin").string() + ":" + std::getenv("PATH");
    return testing::runCommand(argv, {.environment = {{"PATH", path}}, .timeout = std::chrono::seconds(60)});
  }

  void expectSharedAndNotified() const {
    std::ifstream opened(work() / "opened");
    std::string link;
    ASSERT_TRUE(std::getline(opened, link)) << "the URL handler was not run";
    json manifest = json::parse(testing::readFile(manifestPathOfHandOffLink(link).value_or("")));
    EXPECT_EQ(manifest["files"], json(selected()));
    std::ifstream notifications(work() / "notifications");
    std::string line;
    ASSERT_TRUE(std::getline(notifications, line)) << "no notification";
    json notification = json::parse(line);
    EXPECT_EQ(notification["summary"], "Shared with Zarvo");
    EXPECT_EQ(notification["body"].get<std::string>().rfind("Handed off 2 files, 0 texts and 0 links: ", 0), 0u)
        << notification["body"];
  }

  testing::TemporaryDataHome home;
};

TEST_F(FileManagerLaunchTest, OpenWithAndThunarEntriesShareThroughGioLaunch) {
  if (!testing::onPath("gio")) GTEST_SKIP() << "gio (package libglib2.0-bin) is not installed";
  for (const fs::path& entry : {kOpenWith, kThunarSendTo}) {
    SCOPED_TRACE(entry);
    fs::remove(work() / "opened");
    fs::remove(work() / "notifications");
    std::vector<std::string> launcher{"gio", "launch", entry.string()};
    for (const std::string& file : selected()) launcher.push_back(file);
    CommandResult result = launch(launcher);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    expectSharedAndNotified();
  }
}

// A file manager passes files: a selected symbolic link whose target is gone is a file
// that cannot be shared, refused and told, never handed off as the text of its path.
TEST_F(FileManagerLaunchTest, ASelectionThatCannotBeSharedIsRefusedNeverSentAsText) {
  fs::path dangling = work() / "dangling.txt";
  fs::create_symlink(work() / "gone.txt", dangling);
  std::vector<std::string> selection{(work() / "report 1.pdf").string(), dangling.string()};
  std::vector<std::vector<std::string>> launchers{
      expandExec(readDesktopFile(kDolphinServiceMenu)["Desktop Action sendToZarvo"]["Exec"], selection)};
  if (testing::onPath("gio")) {
    for (const fs::path& entry : {kOpenWith, kThunarSendTo}) {
      std::vector<std::string> launcher{"gio", "launch", entry.string()};
      launcher.insert(launcher.end(), selection.begin(), selection.end());
      launchers.push_back(launcher);
    }
  }
  for (const std::vector<std::string>& launcher : launchers) {
    SCOPED_TRACE(launcher.front() + " " + launcher.back());
    fs::remove(work() / "opened");
    fs::remove(work() / "notifications");
    launch(launcher);
    EXPECT_FALSE(fs::exists(work() / "opened")) << "nothing was handed off";
    std::ifstream notifications(work() / "notifications");
    std::string line;
    ASSERT_TRUE(std::getline(notifications, line)) << "no notification";
    json notification = json::parse(line);
    EXPECT_EQ(notification["summary"], "Nothing shared with Zarvo: the items were refused");
    EXPECT_NE(notification["body"].get<std::string>().find("dangling.txt: No such file"), std::string::npos)
        << notification["body"];
  }
}

TEST_F(FileManagerLaunchTest, DolphinActionShares) {
  std::string exec = readDesktopFile(kDolphinServiceMenu)["Desktop Action sendToZarvo"]["Exec"];
  CommandResult result = launch(expandExec(exec, selected()));
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  expectSharedAndNotified();
}

}  // namespace
}  // namespace zarvo
