// The installed zarvo-receive run as the desktop or a user runs it: a share printed as
// a line or as JSON, given to a program, consumed; the exit statuses and one-line
// errors; a sweep. The registration with the desktop is in handler_registration_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "base/file_descriptor.h"
#include "base/stored_copy_holds.h"
#include "receiver/receive_share.h"
#include "testing/command_runner.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/held_lock.h"
#include "testing/other_user.h"
#include "testing/read_only_directory.h"
#include "testing/share_directory_fixture.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A data directory or share directory that another user can change under this one: the
// layout below `root`, the environment that names it, and the one line of the refusal.
struct ForeignDirectory {
  std::map<std::string, std::optional<std::string>> environment;
  fs::path shareDirectory;
  std::string manifestName;  // A share that would be taken, were the directory accepted.
  std::string refusal;
};

class ZarvoReceiveTest : public testing::ShareDirectoryFixture {
 protected:
  CommandResult receive(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), testing::installedProgram("bin/zarvo-receive"));
    return testing::runCommand(arguments, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  }

  // A script that saves its standard input to `stdin.json` and exits with `status`.
  // Starts the installed zarvo-share on this share directory with ITEMS (a time-out of
  // 60 s), its opener recording the link it is given, which `openedLink` then reads; run
  // by a shell after `setUp` (ulimit -n 64 &&) when one is given.
  std::future<CommandResult> startShare(std::vector<std::string> items, const std::string& setUp = "") const {
    const fs::path opener = outside / "recording-opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << (outside / "opened").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    items.insert(items.begin(), {testing::installedCommand(), "--opener", opener.string(), "--timeout", "60"});
    if (!setUp.empty()) items.insert(items.begin(), {"/bin/sh", "-c", setUp + " exec \"$0\" \"$@\""});
    return std::async(std::launch::async, [items = std::move(items), dataHome = home.dataHome().string()] {
      return testing::runCommand(items, {.environment = {{"XDG_DATA_HOME", dataHome}}});
    });
  }
  std::string openedLink() const {
    std::string link;
    std::ifstream(outside / "opened") >> link;
    return link;
  }

  fs::path writeProgram(int status) const {
    fs::path script = outside / ("program-" + std::to_string(status));
    std::ofstream(script) << "#!/bin/sh\ncat > '" << (outside / "stdin.json").string()
                          << "'\necho from the program\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // A share with a user file, a stored copy, two texts and a link; its link.
  std::string writeShare() {
    userFile = writeFile(outside, "my file.pdf", "%PDF");
    copy = writeStoredCopy("png", "raw");
    manifest = writeManifest(manifestBytes({userFile.string(), copy.string()}, {"first\nline", "caf\xc3\xa9"},
                                           {"https://example.com/?a=1&b=2#c"}));
    return linkTo(manifest);
  }

  json expectedJSON() const {
    return {{"manifest", manifest.string()},
            {"files", {userFile.string(), copy.string()}},
            {"text", {"first\nline", "caf\xc3\xa9"}},
            {"urls", {"https://example.com/?a=1&b=2#c"}}};
  }

  // A share directory at `directory` holding an old share (a manifest and a stored
  // copy) that a consume or a sweep of everything would remove, all owned by `owner`;
  // the manifest's name.
  static std::string writeOldShare(const fs::path& directory, uid_t owner) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all);
    fs::path copy = writeFile(directory, newStoredFileName("png"), "old");
    fs::path manifest = writeManifestIn(directory, manifestBytes({copy.string()}, {}, {}));
    for (const fs::path& path : {directory, copy, manifest}) {
      age(path, std::chrono::days(10));
      EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    }
    return manifest.filename().string();
  }

  static constexpr uid_t kNobody = 65534;

  // A data directory below `root` whose share directory `make` makes at its place as
  // something other than a directory; named by XDG_DATA_HOME, refused for `why` (what
  // follows its name in the refusal).
  static ForeignDirectory shareDirectoryMadeAs(const fs::path& root, const std::string& why,
                                               void (*make)(const fs::path& place)) {
    const fs::path place = root / "data" / "ZarvoShare";
    fs::create_directories(root / "data");
    make(place);
    return {{{"XDG_DATA_HOME", (root / "data").string()}},
            place,
            newManifestFileName(),
            "the share directory " + place.string() + why};
  }

  // A data directory of user 65534's below `root` that anyone may write, holding a share
  // directory of `shareOwner`'s with an old share; named by XDG_DATA_HOME, the refusal
  // left to say.
  static ForeignDirectory worldWritableDataDirectory(const fs::path& root, uid_t shareOwner) {
    std::string name = writeOldShare(root / "data" / "ZarvoShare", shareOwner);
    EXPECT_EQ(::chown((root / "data").c_str(), kNobody, kNobody), 0);
    fs::permissions(root / "data", fs::perms::all);
    return {{{"XDG_DATA_HOME", (root / "data").string()}}, root / "data" / "ZarvoShare", name, ""};
  }

  // The home of user 65534 below `root`, whose share directory is a link to a directory
  // of root's that holds an old share of root's; named by HOME, the refusal left to say.
  static ForeignDirectory homeLinkingToRootsDirectory(const fs::path& root) {
    fs::path data = root / "home" / ".local" / "share";
    fs::create_directories(data);
    std::string name = writeOldShare(root / "root-only", 0);
    fs::create_directory_symlink(root / "root-only", data / "ZarvoShare");
    for (const fs::path& path : {root / "home", root / "home" / ".local", data, data / "ZarvoShare"}) {
      EXPECT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
    return {{{"XDG_DATA_HOME", std::nullopt}, {"HOME", (root / "home").string()}}, data / "ZarvoShare", name, ""};
  }

  fs::path userFile, copy, manifest;
};

TEST_F(ZarvoReceiveTest, AShareIsPrintedAsOneLineOrAsJSON) {
  std::string link = writeShare();
  CommandResult line = receive({link});
  ASSERT_EQ(line.exitStatus, 0) << line.standardError;
  EXPECT_EQ(line.standardOutput, "Received 2 files (1 stored copy), 2 texts and 1 link: " + manifest.string() + "\n");
  EXPECT_EQ(line.standardError, "");

  CommandResult printed = receive({"--json", link});
  ASSERT_EQ(printed.exitStatus, 0) << printed.standardError;
  EXPECT_EQ(lineCount(printed.standardOutput), 1u) << "one line: " << printed.standardOutput;
  EXPECT_EQ(json::parse(printed.standardOutput), expectedJSON());
  EXPECT_TRUE(fs::exists(manifest) && fs::exists(copy)) << "kept without --consume";
}

// A manifest's absolute path is received as the link that names it is, with the same
// checks: the same status and the same words, whether it is taken or refused.
TEST_F(ZarvoReceiveTest, AManifestsPathIsReceivedAsItsLinkIsWithTheSameChecks) {
  writeShare();
  const fs::path elsewhere = writeManifestIn(outside, manifestBytes({}, {"elsewhere"}, {}));
  const fs::path linked = share / newManifestFileName();
  fs::create_symlink(elsewhere, linked);
  const fs::path misnamed = writeFile(share, "share-1.json", manifestBytes({}, {}, {}));
  struct Case {
    const char* name;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"a share", manifest.string(), 0},
      {"a share named through \"..\"", (share / ".." / "ZarvoShare" / manifest.filename()).string(), 0},
      {"a manifest elsewhere", elsewhere.string(), 2},
      {"a symbolic link in the share directory", linked.string(), 2},
      {"a manifest not named share-<UUID>.json", misnamed.string(), 2},
      {"a manifest that is not there", (share / newManifestFileName()).string(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult byPath = receive({"--json", c.path});
    CommandResult byLink = receive({"--json", linkTo(c.path)});
    EXPECT_EQ(byPath.exitStatus, c.status) << byPath.standardError;
    EXPECT_EQ(byPath.exitStatus, byLink.exitStatus);
    EXPECT_EQ(byPath.standardOutput, byLink.standardOutput);
    EXPECT_EQ(byPath.standardError, byLink.standardError);
    if (c.status == 0) {
      EXPECT_EQ(json::parse(byPath.standardOutput)["text"], expectedJSON()["text"]);
    } else {
      EXPECT_NE(byPath.standardError, "");
    }
  }
  // A relative path is read as a link, and is none.
  CommandResult relative = receive({manifest.filename().string()});
  EXPECT_EQ(relative.exitStatus, 2);
  EXPECT_TRUE(relative.standardError.starts_with("zarvo-receive: link " + manifest.filename().string() + ": "))
      << relative.standardError;

  CommandResult consumed = receive({"--consume", manifest.string()});
  ASSERT_EQ(consumed.exitStatus, 0) << consumed.standardError;
  EXPECT_FALSE(fs::exists(manifest) || fs::exists(copy)) << "consumed by its path";
}

// --list shows what waits, oldest first: each share's age in its largest unit, the
// ages of one width, its manifest as a shell reads it, and what it holds or why it
// cannot be received; it takes and removes nothing.
TEST_F(ZarvoReceiveTest, TheListShowsTheWaitingSharesOldestFirstAndTakesNothing) {
  writeShare();  // Two files (one a stored copy), two texts and a link.
  const fs::path young = writeManifest(manifestBytes({}, {"a"}, {}));
  const fs::path broken = writeManifest(manifestOpening(kManifestVersion + 1) + R"("files":[],"text":[],"urls":[]})");
  age(manifest, std::chrono::days(3));
  age(broken, std::chrono::hours(5));
  age(young, std::chrono::minutes(12));
  const auto before = snapshot();
  CommandResult listed = receive({"--list"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
  EXPECT_EQ(listed.standardError, "");
  EXPECT_EQ(listed.standardOutput, "3 d     " + manifest.string() + "  2 files, 2 texts, 1 link\n" + "5 h     " +
                                       broken.string() + "  cannot be received: member \"version\" is " +
                                       std::to_string(kManifestVersion + 1) + ": written by " + "a newer version\n" +
                                       "12 min  " + young.string() + "  0 files, 1 text, 0 links\n");
  EXPECT_EQ(snapshot(), before) << "nothing is taken or removed";
  std::string link = linkTo(manifest);
  EXPECT_EQ(receive({link}).exitStatus, 0) << "a listed share is received as any other";

  fs::remove_all(share);
  CommandResult none = receive({"--list"});
  EXPECT_EQ(none.exitStatus, 0) << none.standardError;
  EXPECT_EQ(none.standardOutput, "") << "no share directory: nothing waits";
  fs::create_directories(share);
  fs::permissions(share, fs::perms::owner_all | fs::perms::group_all);
  CommandResult refused = receive({"--list"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.standardError, "zarvo-receive: the share directory " + share.string() +
                                       " can be written by group or others (mode 0770)\n");
}

// A share that zarvo-share could not hand off names the command that discards it; that
// command, pasted into a shell as it is, does.
TEST_F(ZarvoReceiveTest, TheCommandThatAShareNotHandedOffNamesDiscardsIt) {
  const fs::path dataHome = outside / "my data";
  fs::create_directories(dataHome);
  const std::map<std::string, std::optional<std::string>> environment = {{"XDG_DATA_HOME", dataHome.string()}};
  CommandResult shared = testing::runCommand({testing::installedCommand(), "--opener", "/bin/false", "a note"},
                                             {.environment = environment});
  ASSERT_EQ(shared.exitStatus, 1) << shared.standardError;
  const std::string told = shared.standardError;
  const std::string lead = "; zarvo-receive --consume ";
  ASSERT_NE(told.find(lead), std::string::npos) << told;
  std::string command = told.substr(told.find(lead) + 2);
  command = command.substr(0, command.rfind(" discards it\n"));
  const fs::path manifestDirectory = dataHome / "ZarvoShare";
  ASSERT_EQ(std::distance(fs::directory_iterator(manifestDirectory), fs::directory_iterator()), 1);
  CommandResult discarded =
      testing::runCommand({"bash", "-c", "PATH=\"$0:$PATH\" && " + command,
                           fs::path(testing::installedProgram("bin/zarvo-receive")).parent_path().string()},
                          {.environment = environment});
  EXPECT_EQ(discarded.exitStatus, 0) << command << ": " << discarded.standardError;
  EXPECT_TRUE(fs::is_empty(manifestDirectory)) << command;
}

TEST_F(ZarvoReceiveTest, ConsumeRemovesTheShareOnlyOnceItWasTaken) {
  std::string link = writeShare();
  // Standard output that cannot be written, full or closed: the share was not taken,
  // so it stays.
  for (const char* redirection : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(redirection);
    CommandResult lost =
        testing::runCommand({"sh", "-c", std::string("exec \"$0\" --json --consume \"$1\" ") + redirection,
                             testing::installedProgram("bin/zarvo-receive"), link},
                            {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(lost.exitStatus, 1);
    EXPECT_NE(lost.standardError.find("standard output: cannot be written; the share is kept"), std::string::npos)
        << lost.standardError;
    ASSERT_TRUE(fs::exists(manifest) && fs::exists(copy));
  }

  CommandResult consumed = receive({"--json", "--consume", link});
  ASSERT_EQ(consumed.exitStatus, 0) << consumed.standardError;
  EXPECT_EQ(json::parse(consumed.standardOutput), expectedJSON());
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(userFile)) << "the user's own file stays";

  CommandResult again = receive({link});
  EXPECT_EQ(again.exitStatus, 2) << "the manifest is gone: the link is refused";
  EXPECT_NE(again.standardError.find("does not exist"), std::string::npos) << again.standardError;
}

// A manifest in a share directory not named in UTF-8 can be received, but its path
// cannot be written as JSON: --json and --exec fail naming the path, and keep the share.
TEST_F(ZarvoReceiveTest, AManifestPathNotInUTF8IsNamedWhenJSONCannotCarryIt) {
  fs::path dataHome = outside / "caf\xe9";
  fs::path directory = dataHome / "ZarvoShare";
  fs::create_directories(directory);
  fs::permissions(directory, fs::perms::owner_all);
  fs::path manifest = writeManifestIn(directory, manifestBytes({}, {"a note"}, {}));
  const std::string link = linkTo(manifest);
  auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), testing::installedProgram("bin/zarvo-receive"));
    arguments.push_back(link);
    return testing::runCommand(arguments, {.environment = {{"XDG_DATA_HOME", dataHome.string()}}});
  };
  EXPECT_EQ(run({}).exitStatus, 0);
  for (const std::vector<std::string>& output :
       {std::vector<std::string>{"--json", "--consume"}, std::vector<std::string>{"--exec", "cat", "--consume"}}) {
    SCOPED_TRACE(output.front());
    CommandResult result = run(output);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "zarvo-receive: the manifest's path \"" + outside.string() +
                                        "/caf\\xe9/ZarvoShare/" + manifest.filename().string() +
                                        "\": is not UTF-8, which JSON cannot carry\n");
    EXPECT_TRUE(fs::exists(manifest)) << "the share is kept";
  }
}

// A program that exits with 0 has taken the share only when it read all of it: one that
// stops early (or never reads) keeps the share, whether or not the pipe held it all.
TEST_F(ZarvoReceiveTest, ExecConsumesOnlyWhatTheProgramReadWhole) {
  std::string link = writeShare();
  std::vector<std::string> texts(200, std::string(1000, 't'));  // Some 200 KB of JSON, past a pipe's 64 KiB.
  fs::path large = writeManifest(manifestBytes({}, texts, {}));
  struct Case {
    const char* name;
    std::string link;
    const char* program;
  };
  const Case cases[] = {
      {"nothing read of a small share", link, "exit 0"},
      {"a part read of a small share", link, "head -c 10 >/dev/null"},
      {"nothing read of a large share", linkTo(large), "exit 0"},
      {"a part read of a large share", linkTo(large), "head -c 10 >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path script = outside / "partial";
    std::ofstream(script) << "#!/bin/sh\n" << c.program << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const auto before = snapshot();
    CommandResult result = receive({"--exec", script.string(), "--consume", c.link});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "zarvo-receive: --exec " + script.string() +
                                        " exited without reading the whole share; the share is kept\n");
    EXPECT_EQ(snapshot(), before) << "nothing was removed";
  }
}

// What is replaced while PROGRAM has the share, between the receive and the consume, is
// refused as not the one the share was read from, and nothing is removed: the share
// directory replaced on the same file system with the manifest moved into the new one
// (so that the manifest is still the file read, under the same name), or the manifest
// replaced by a copy of itself.
TEST_F(ZarvoReceiveTest, WhatIsReplacedBetweenTheReceiveAndTheConsumeIsRefusedAndNothingRemoved) {
  struct Case {
    const char* name;
    const char* replace;  // Run by PROGRAM once it has read the share, in $D, the share directory.
    const char* refusal;
    std::vector<std::string> remaining;  // Below the data home, relative.
  };
  const Case cases[] = {
      {"the share directory, the manifest moved into the new one",
       "mv \"$D\" \"$D.old\" && mkdir -m 700 \"$D\" && mv \"$D.old\"/share-*.json \"$D\"/",
       "is not the one the share was read from; nothing was removed",
       {"ZarvoShare/MANIFEST", "ZarvoShare.old/COPY"}},
      {"the manifest, by a copy of itself",
       "cp -p \"$M\" \"$M.new\" && mv \"$M.new\" \"$M\"",
       "is not the file the share was read from; nothing was removed",
       {"ZarvoShare/MANIFEST", "ZarvoShare/COPY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.dataHome() / "ZarvoShare.old");
    const std::string link = writeShare();
    fs::path script = outside / "replacing";
    std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\nD='" << share.string() << "' M='" << manifest.string() << "'\n"
                          << c.replace << "\n";
    fs::permissions(script, fs::perms::owner_all);
    CommandResult result = receive({"--exec", script.string(), "--consume", link});
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_NE(result.standardError.find(c.refusal), std::string::npos) << result.standardError;
    for (std::string left : c.remaining) {
      left.replace(left.find_last_of('/') + 1, std::string::npos,
                   left.ends_with("MANIFEST") ? manifest.filename().string() : copy.filename().string());
      EXPECT_TRUE(fs::exists(home.dataHome() / left)) << "removed: " << left;
    }
    fs::remove_all(home.dataHome() / "ZarvoShare.old");
  }
}

// An XDG base directory variable that is empty or relative is ignored, by the command
// and by the program it runs, which gets none of them (a list, its absolute
// directories only).
TEST_F(ZarvoReceiveTest, ExecsProgramGetsNoBaseDirectoryVariableThatIsEmptyOrRelative) {
  std::string link = writeShare();
  fs::path script = outside / "environment";
  std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\nenv | grep '^XDG_' | LC_ALL=C sort\n";
  fs::permissions(script, fs::perms::owner_all);
  CommandResult result =
      testing::runCommand({testing::installedProgram("bin/zarvo-receive"), "--exec", script.string(), link},
                          {.environment = {{"XDG_DATA_HOME", home.dataHome().string()},
                                           {"XDG_CONFIG_HOME", ""},
                                           {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_STATE_HOME", std::nullopt},
                                           {"XDG_RUNTIME_DIR", "./run"},
                                           {"XDG_DATA_DIRS", ":rel:/usr/share"},
                                           {"XDG_CONFIG_DIRS", "a:b"}}});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "XDG_DATA_DIRS=/usr/share\nXDG_DATA_HOME=" + home.dataHome().string() + "\n");
}

TEST_F(ZarvoReceiveTest, ExecGivesTheJSONToTheProgramAndConsumesOnlyAfterItSucceeds) {
  std::string link = writeShare();
  CommandResult failing = receive({"--exec", writeProgram(3).string(), "--consume", link});
  EXPECT_EQ(failing.exitStatus, 1);
  EXPECT_NE(failing.standardError.find("exited with status 3; the share is kept"), std::string::npos)
      << failing.standardError;
  EXPECT_EQ(json::parse(testing::readFile(outside / "stdin.json")), expectedJSON());
  EXPECT_TRUE(fs::exists(manifest));

  CommandResult missing = receive({"--exec", (outside / "no-such-program").string(), "--consume", link});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.standardError.find("cannot be started: No such file or directory; the share is kept"),
            std::string::npos)
      << missing.standardError;
  EXPECT_EQ(lineCount(missing.standardError), 1u) << missing.standardError;
  EXPECT_TRUE(fs::exists(manifest));

  fs::remove(outside / "stdin.json");
  CommandResult succeeding = receive({"--exec", writeProgram(0).string(), "--consume", link});
  ASSERT_EQ(succeeding.exitStatus, 0) << succeeding.standardError;
  EXPECT_EQ(succeeding.standardOutput, "from the program\n") << "the program's output is the command's";
  EXPECT_EQ(json::parse(testing::readFile(outside / "stdin.json")), expectedJSON());
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(copy));
}

// Whatever its caller leaves it (SIGCHLD ignored, which would have the kernel reap
// PROGRAM before anyone learns how it ended; standard streams closed), the command
// starts as zarvo-share does: PROGRAM's failure is a failure that keeps the share, and
// its success consumes it.
TEST_F(ZarvoReceiveTest, WhatTheCallerLeftChangesNothingOfHowProgramEnds) {
  struct Case {
    const char* name;
    const char* setUp;
    int programStatus;
    int status;
  };
  const Case cases[] = {
      {"SIGCHLD ignored, PROGRAM fails", "trap '' CHLD;", 3, 1},
      {"SIGCHLD ignored, PROGRAM succeeds", "trap '' CHLD;", 0, 0},
      {"standard input closed, PROGRAM fails", "exec 0<&-;", 3, 1},
      {"standard input and error closed, PROGRAM succeeds", "exec 0<&- 2>&-;", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = writeShare();
    // bash, not sh: dash keeps SIGCHLD for itself and passes on no ignored disposition.
    CommandResult result = testing::runCommand({"/bin/bash", "-c", std::string(c.setUp) + " exec \"$@\"", "bash",
                                                testing::installedProgram("bin/zarvo-receive"), "--exec",
                                                writeProgram(c.programStatus).string(), "--consume", link},
                                               {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_EQ(fs::exists(manifest), c.status != 0) << "a share is consumed only when PROGRAM took it";
    EXPECT_EQ(json::parse(testing::readFile(outside / "stdin.json")), expectedJSON());
    fs::remove(manifest);
  }
}

TEST_F(ZarvoReceiveTest, ExitStatusesTellARefusalFromAnyOtherFailure) {
  std::string link = writeShare();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::optional<std::string>> environment;
    int status;
    const char* message;
  };
  const std::string data = home.dataHome().string();
  // The share of `link`, given a second name as a user's ln (or a hard-link backup) does.
  const fs::path secondName = share / newManifestFileName();
  ASSERT_EQ(testing::runCommand({"ln", manifest.string(), secondName.string()}).exitStatus, 0);
  const Case cases[] = {
      {"a manifest with a second name, consumed",
       {"--consume", link},
       {{"XDG_DATA_HOME", data}},
       2,
       "has 2 names (hard links), and a share is taken once"},
      {"the second name of a manifest, given to a program",
       {"--exec", "true", "--consume", linkTo(secondName)},
       {{"XDG_DATA_HOME", data}},
       2,
       "then receive it; nothing was removed"},
      {"a link that is not a hand-off link",
       {"https://example.com"},
       {{"XDG_DATA_HOME", data}},
       2,
       "zarvo-receive: link https://example.com: has the scheme https, not \"zarvo\"\n"},
      {"a manifest elsewhere",
       {"--json", linkTo(writeManifestIn(outside, manifestBytes({}, {}, {})))},
       {{"XDG_DATA_HOME", data}},
       2,
       "not in the share directory"},
      {"a program that would run on a refused link",
       {"--exec", "touch", "zarvo://share?manifest=/x"},
       {{"XDG_DATA_HOME", data}},
       2,
       "is not named share-<UUID>.json"},
      {"a manifest followed by a NUL byte and more",
       {"--exec", "touch", "--consume",
        linkTo(writeManifest(manifestBytes({copy.string()}, {}, {}) + std::string(1, '\0') + "{\"version\":2}"))},
       {{"XDG_DATA_HOME", data}},
       2,
       "is not valid JSON at byte"},
      {"no place for a share directory",
       {link},
       {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
       1,
       "neither XDG_DATA_HOME nor HOME"},
      // A usage error is a refusal of the command line: 2, as zarvo-share's.
      {"no link", {}, {{"XDG_DATA_HOME", data}}, 2, "a LINK or MANIFEST to receive is required"},
      {"an unknown option", {"--bogus", link}, {{"XDG_DATA_HOME", data}}, 2, "--bogus"},
      {"--json with --exec", {"--json", "--exec", "cat", link}, {{"XDG_DATA_HOME", data}}, 2, "only one of them"},
      {"--sweep with a link", {"--sweep", "1", link}, {{"XDG_DATA_HOME", data}}, 2, "cannot be combined"},
      {"--list with a link", {"--list", link}, {{"XDG_DATA_HOME", data}}, 2, "--list: cannot be combined with LINK"},
      {"--list with --sweep", {"--list", "--sweep", "1"}, {{"XDG_DATA_HOME", data}}, 2, "cannot be combined"},
      {"--unregister with --register",
       {"--unregister", "--register"},
       {{"XDG_DATA_HOME", data}},
       2,
       "cannot be combined"},
      {"--unregister with --replace",
       {"--unregister", "--replace"},
       {{"XDG_DATA_HOME", data}},
       2,
       "--replace: goes only with --register"},
      {"--sweep of a negative age", {"--sweep", "-1"}, {{"XDG_DATA_HOME", data}}, 2, "from 0 to 36525"},
      {"--sweep of no number", {"--sweep", "soon"}, {{"XDG_DATA_HOME", data}}, 2, "--sweep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.arguments;
    argv.insert(argv.begin(), testing::installedProgram("bin/zarvo-receive"));
    CommandResult result = testing::runCommand(argv, {.environment = c.environment});
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    EXPECT_EQ(lineCount(result.standardError), 1u) << result.standardError;
    EXPECT_TRUE(result.standardError.starts_with("zarvo-receive: ")) << result.standardError;
  }
  EXPECT_TRUE(fs::exists(manifest) && fs::exists(secondName) && fs::exists(copy)) << "nothing was removed";
  // One name again: taken as any share.
  fs::remove(secondName);
  EXPECT_EQ(receive({"--consume", link}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(manifest) || fs::exists(copy));
}

TEST_F(ZarvoReceiveTest, SweepPrintsWhatItRemoved) {
  fs::path oldCopy = writeStoredCopy("dat", "left behind");
  fs::path youngCopy = writeStoredCopy("dat", "being shared");
  age(oldCopy, std::chrono::days(3));
  CommandResult swept = receive({"--sweep", "2.5"});
  ASSERT_EQ(swept.exitStatus, 0) << swept.standardError;
  EXPECT_EQ(swept.standardOutput, "Removed " + oldCopy.string() + "\n");
  EXPECT_FALSE(fs::exists(oldCopy));
  EXPECT_TRUE(fs::exists(youngCopy));
  CommandResult nothing = receive({"--sweep", "2.5"});
  EXPECT_EQ(nothing.exitStatus, 0);
  EXPECT_EQ(nothing.standardOutput, "");
}

// Where the sweep cannot make its lock file (a share directory that nothing may write,
// root included, or a directory in the lock file's place), nothing can be removed: the
// sweep succeeds when nothing is old, and fails naming what is old and why when
// something is, removing nothing. A share directory that can be written is swept as ever.
TEST_F(ZarvoReceiveTest, ASweepThatCannotLockFailsOnlyWhenSomethingOldMustGo) {
  enum class Place { readOnly, writable, lockIsADirectory };
  struct Case {
    const char* name;
    Place place;
    bool fresh;       // A young share in it.
    bool old;         // An old share in it.
    const char* why;  // Why the old share cannot go; null: it goes.
  };
  const Case cases[] = {
      {"an empty read-only directory", Place::readOnly, false, false, nullptr},
      {"a read-only directory with only fresh shares", Place::readOnly, true, false, nullptr},
      {"a read-only directory with an old share", Place::readOnly, true, true, "Read-only file system"},
      {"a writable directory with an old share", Place::writable, true, true, nullptr},
      {"a directory in the lock file's place, only fresh shares", Place::lockIsADirectory, true, false, nullptr},
      {"a directory in the lock file's place, an old share", Place::lockIsADirectory, false, true, "Is a directory"},
  };
  const fs::path lock = share / ".stored-copies.lock";
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(share);
    fs::create_directories(share);
    fs::permissions(share, fs::perms::owner_all);
    if (c.place == Place::lockIsADirectory) fs::create_directory(lock);
    if (c.fresh) writeManifest(manifestBytes({writeStoredCopy("png", "young").string()}, {}, {}));
    std::vector<fs::path> old;
    if (c.old) {
      old.push_back(writeStoredCopy("png", "old"));
      old.insert(old.begin(), writeManifest(manifestBytes({old.front().string()}, {}, {})));
      for (const fs::path& path : old) age(path, std::chrono::days(10));
    }
    const auto before = snapshotOf(share);
    const std::vector<std::string> argv{testing::installedProgram("bin/zarvo-receive"), "--sweep", "2"};
    const testing::CommandOptions options{.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}};
    std::optional<CommandResult> swept =
        c.place == Place::readOnly ? testing::runWithReadOnlyDirectory(share, testing::ReadOnly::asItIs, argv, options)
                                   : std::optional(testing::runCommand(argv, options));
    if (!swept) {
      skipped.push_back(c.name);
      continue;
    }
    if (c.why) {
      EXPECT_EQ(swept->exitStatus, 1);
      EXPECT_EQ(swept->standardOutput, "");
      EXPECT_EQ(swept->standardError, "zarvo-receive: the share directory " + share.string() + ": holds what is old (" +
                                          old[0].string() + ", " + old[1].string() + "), which cannot be removed: " +
                                          lock.string() + ": " + c.why + "; nothing was removed\n");
      EXPECT_EQ(snapshotOf(share), before) << "nothing was removed";
      continue;
    }
    EXPECT_EQ(swept->exitStatus, 0) << swept->standardError;
    EXPECT_EQ(swept->standardError, "");
    std::sort(old.begin(), old.end());
    std::string removed;
    for (const fs::path& path : old) removed += "Removed " + path.string() + "\n";
    EXPECT_EQ(swept->standardOutput, removed);
    for (const fs::path& path : old) EXPECT_FALSE(fs::exists(path)) << path;
    if (c.place != Place::writable) {
      EXPECT_EQ(snapshotOf(share), before) << "nothing was removed";
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "no read-only bind mount can be made in a private mount namespace (unshare -m) here, so these "
                    "cases could not be made: "
                 << ::testing::PrintToString(skipped);
  }
}

TEST_F(ZarvoReceiveTest, OptionValuesAreReadStrictlyAndABadOneRemovesNothing) {
  fs::path oldCopy = writeStoredCopy("dat", "left behind");
  age(oldCopy, std::chrono::days(40000));
  std::string link = writeShare();
  const auto before = snapshot();
  struct Case {
    std::vector<std::string> arguments;
    const char* message;  // The whole line after "zarvo-receive: ".
  };
  const char* days = ": must be a number of days from 0 to 36525 (see --help)\n";
  const Case cases[] = {
      {{"--sweep", ""}, "--sweep \"\""},
      {{"--sweep="}, "--sweep \"\""},
      {{"--sweep", " 7"}, "--sweep \" 7\""},
      {{"--sweep", "7 "}, "--sweep \"7 \""},
      {{"--sweep", "+7"}, "--sweep \"+7\""},
      {{"--sweep", "-0"}, "--sweep \"-0\""},
      {{"--sweep", "-1"}, "--sweep \"-1\""},
      {{"--sweep", "1e3"}, "--sweep \"1e3\""},
      {{"--sweep", "0x10"}, "--sweep \"0x10\""},
      {{"--sweep", "7d"}, "--sweep \"7d\""},
      {{"--sweep", ".5"}, "--sweep \".5\""},
      {{"--sweep", "5."}, "--sweep \"5.\""},
      {{"--sweep", "1.2.3"}, "--sweep \"1.2.3\""},
      {{"--sweep", "inf"}, "--sweep \"inf\""},
      {{"--sweep", "nan"}, "--sweep \"nan\""},
      {{"--sweep", "36526"}, "--sweep \"36526\""},
      {{"--sweep", "36525.01"}, "--sweep \"36525.01\""},
      {{"--sweep", "100000000000000000000"}, "--sweep \"100000000000000000000\""},
      {{"--sweep", "7\n"}, "--sweep \"7\\n\""},
      {{"--sweep", "soon"}, "--sweep \"soon\""},
      {{"--exec", "", link}, "--exec: must name a program (see --help)\n"},
      {{"--exec=", link}, "--exec: must name a program (see --help)\n"},
      {{"--consume=false", "--json", link}, "--consume: takes no value, but was given \"false\" (see --help)\n"},
      {{"--json=0", link}, "--json: takes no value, but was given \"0\" (see --help)\n"},
      {{"--register=no"}, "--register: takes no value, but was given \"no\" (see --help)\n"},
      {{"--register", "--replace=yes"}, "--replace: takes no value, but was given \"yes\" (see --help)\n"},
      {{"--replace"}, "--replace: goes only with --register (see --help)\n"},
      {{"--replace", "--json", link}, "--replace: goes only with --register (see --help)\n"},
      {{"--sweep", "1", "--replace"}, "--replace: goes only with --register (see --help)\n"},
      {{"--sweep", "1", "--sweep", "2"}, "--sweep: At Most 1 required but received 2 (see --help)\n"},
      {{"--bogus\xff"}, "\"The following argument was not expected: --bogus\\xff\" (see --help)\n"},
  };
  for (const Case& c : cases) {
    std::string expected = std::string("zarvo-receive: ") + c.message;
    if (!expected.ends_with('\n')) expected += days;
    SCOPED_TRACE(expected);
    CommandResult result = receive(c.arguments);
    EXPECT_EQ(result.exitStatus, 2) << "a usage error";
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, expected);
    ASSERT_EQ(snapshot(), before) << "nothing was removed";
  }

  // Plain decimals, leading zeros and the ends of the range are ages.
  for (const char* accepted : {"36525", "036525", "36525.0", "30000.5"}) {
    SCOPED_TRACE(accepted);
    CommandResult result = receive({"--sweep", accepted});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Removed " + oldCopy.string() + "\n") << "only what is older than that";
    writeFile(share, oldCopy.filename().string(), "left behind");
    age(oldCopy, std::chrono::days(40000));
  }
  CommandResult all = receive({"--sweep", "0"});
  EXPECT_EQ(all.exitStatus, 0) << all.standardError;
  EXPECT_FALSE(fs::exists(manifest) || fs::exists(copy) || fs::exists(oldCopy)) << all.standardOutput;
  EXPECT_TRUE(fs::exists(userFile));
}

// Output that cannot be written, whatever stops it, is a failure said on standard error,
// never a death by signal: a full device, the file size limit (SIGXFSZ) and a reader
// that went away (SIGPIPE).
TEST_F(ZarvoReceiveTest, OutputThatCannotBeWrittenIsAFailureNeverASignal) {
  std::string link = writeShare();
  struct Sink {
    const char* name;
    const char* script;  // Runs "$0" "$@" with its standard output sent there; $OUT names a file.
  };
  const Sink sinks[] = {
      {"a full device", "exec \"$0\" \"$@\" > /dev/full"},
      // A file already at the limit, appended to; not a limit of 0, which a sanitizer's
      // own start-up cannot live with.
      {"past the file size limit",
       "head -c 32768 /dev/zero > \"$OUT\" && ulimit -f 64 && exec \"$0\" \"$@\" >> \"$OUT\""},
      // A FIFO opened for reading and writing, then for writing alone, and its reader
      // closed: every write meets no reader, at once.
      {"a reader that went away", "mkfifo \"$OUT\" && exec 3<>\"$OUT\" 4>\"$OUT\" 3<&- && exec \"$0\" \"$@\" >&4 4>&-"},
  };
  struct Run {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Run runs[] = {
      {{link}, "zarvo-receive: standard output: cannot be written; the share is kept\n"},
      {{"--json", "--consume", link}, "zarvo-receive: standard output: cannot be written; the share is kept\n"},
      {{"--sweep", "1"}, "zarvo-receive: standard output: cannot be written\n"},
      {{"--help"}, "zarvo-receive: standard output: cannot be written\n"},
      {{"--version"}, "zarvo-receive: standard output: cannot be written\n"},
  };
  for (const Sink& sink : sinks) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(sink.name) + ": " + ::testing::PrintToString(run.arguments));
      fs::path oldCopy = writeStoredCopy("dat", "left behind, for the sweep to print");
      age(oldCopy, std::chrono::days(3));
      fs::path out = outside / "output";
      fs::remove(out);
      std::vector<std::string> argv{"sh", "-c", sink.script, testing::installedProgram("bin/zarvo-receive")};
      argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
      CommandResult result = testing::runCommand(
          argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}, {"OUT", out.string()}}});
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.standardError, run.message);
      ASSERT_TRUE(fs::exists(manifest) && fs::exists(copy));
      fs::remove(oldCopy);
    }
  }
}

// A manifest whose strings take more memory than there is: one line and status 1,
// never an abort, and nothing removed. Each of these needs 10 to 20 times its size.
TEST_F(ZarvoReceiveTest, RunningOutOfMemoryIsOneLineAndNothingRemoved) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit here leaves";
#endif
  constexpr const char* kLimitKiB = "100000";  // Ample for the command itself.
  auto repeated = [](const std::string& item, std::size_t count) {
    std::string list;
    list.reserve((item.size() + 1) * count);
    for (std::size_t i = 0; i < count; ++i) list += (i > 0 ? "," : "") + item;
    return list;
  };
  fs::path listedCopy = writeStoredCopy("png", "listed by a share being handed off");
  age(listedCopy, std::chrono::days(3));
  fs::path manyTexts = writeManifest(manifestOpening() + "\"files\":[\"" + listedCopy.string() + "\"],\"text\":[" +
                                     repeated("\"\"", 5'000'000) + "],\"urls\":[]}");
  fs::path manyFiles =
      writeManifest(manifestOpening() + "\"files\":[" + repeated("\"/\"", 2'500'000) + "],\"text\":[],\"urls\":[]}");
  // Larger than the limit itself: its bytes cannot be read. Sparse, so it costs no disk.
  fs::path huge = writeManifest("");
  fs::resize_file(huge, 150'000'000);
  // A small share whose consume must read the others' manifests, to leave the copies
  // they list; a program that takes it whole and prints nothing.
  fs::path smallShare = writeManifest(manifestBytes({listedCopy.string()}, {"small"}, {}));
  fs::path takesItAll = outside / "takes-it-all";
  std::ofstream(takesItAll) << "#!/bin/sh\ncat > /dev/null\n";
  fs::permissions(takesItAll, fs::perms::owner_all);
  const auto before = snapshot();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"a consume that cannot read another share's manifest",
       {"--exec", takesItAll.string(), "--consume", linkTo(smallShare)},
       "--consume: not enough memory to read the manifest " + (share / "share-").string()},
      {"millions of empty texts",
       {"--json", "--consume", linkTo(manyTexts)},
       "not enough memory to read the manifest " + manyTexts.string() + " ("},
      {"millions of files", {linkTo(manyFiles)}, "not enough memory to read the manifest " + manyFiles.string() + " ("},
      {"more bytes than memory",
       {"--exec", "true", "--consume", linkTo(huge)},
       "not enough memory to read the manifest " + huge.string() + " (150000000 bytes)\n"},
      // Whichever of the large manifests it reads first, in the directory's order.
      {"a sweep that cannot read what a young share lists",
       {"--sweep", "1"},
       "not enough memory to read the manifest " + (share / "share-").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"sh", "-c", "ulimit -v \"$1\" && shift && exec \"$0\" \"$@\"",
                                  testing::installedProgram("bin/zarvo-receive"), kLimitKiB};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandResult result = testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(result.standardError.starts_with("zarvo-receive: " + c.message)) << result.standardError;
    EXPECT_EQ(lineCount(result.standardError), 1u) << result.standardError;
    ASSERT_EQ(snapshot(), before) << "nothing was removed";
  }
}

// A program for --exec that takes the share whole, says on `record` that it ran, and
// waits for a line on `gate` before it exits with 0.
fs::path writeWaitingProgram(const fs::path& directory, const fs::path& record, const fs::path& gate) {
  fs::path script = directory / "waiting-program";
  std::ofstream(script) << "#!/bin/sh\ncat > /dev/null\necho ran >> '" << record.string() << "'\nread line < '"
                        << gate.string() << "'\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(ZarvoReceiveTest, ReceiversStartedTogetherTakeAShareOnce) {
  constexpr int kReceivers = 6;
  std::string link = writeShare();
  fs::path otherCopy = writeStoredCopy("png", "another share's");
  fs::path otherManifest = writeManifest(manifestBytes({otherCopy.string()}, {}, {}));
  const fs::path record = outside / "runs", gate = outside / "gate";
  ASSERT_TRUE(testing::makeFifo(gate));
  const fs::path program = writeWaitingProgram(outside, record, gate);

  // The receiver that takes the share holds it in PROGRAM until every other has ended.
  std::mutex mutex;
  std::condition_variable ended;
  int endedCount = 0;
  std::vector<std::future<CommandResult>> receivers;
  for (int i = 0; i < kReceivers; ++i) {
    receivers.push_back(std::async(std::launch::async, [&] {
      CommandResult result = receive({"--exec", program.string(), "--consume", link});
      std::lock_guard lock(mutex);
      ++endedCount;
      ended.notify_all();
      return result;
    }));
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return endedCount >= kReceivers - 1; }))
        << "more than one receiver is running PROGRAM";
  }
  std::vector<CommandResult> results;
  {
    testing::FifoRelease release(gate, kReceivers);
    for (std::future<CommandResult>& receiver : receivers) results.push_back(receiver.get());
  }

  int took = 0;
  for (const CommandResult& result : results) {
    if (result.exitStatus == 0) {
      ++took;
      continue;
    }
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_EQ(result.standardError,
              "zarvo-receive: manifest " + manifest.string() + ": the share is being taken by another receiver\n");
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(took, 1);
  EXPECT_EQ(testing::readFile(record), "ran\n") << "PROGRAM ran once";
  EXPECT_FALSE(fs::exists(manifest) || fs::exists(copy)) << "consumed";
  EXPECT_TRUE(fs::exists(userFile) && fs::exists(otherManifest) && fs::exists(otherCopy)) << "nothing else removed";
}

TEST_F(ZarvoReceiveTest, AReceiverThatIsKilledGivesItsClaimUp) {
  std::string link = writeShare();
  const fs::path started = outside / "started", gate = outside / "gate";
  ASSERT_TRUE(testing::makeFifo(started) && testing::makeFifo(gate));
  // PROGRAM tells which process runs it (zarvo-receive, which spawns it directly) and its
  // own pid, lets go of the command's output and outlives it, waiting.
  fs::path program = outside / "outliving-program";
  std::ofstream(program) << "#!/bin/sh\ncat > /dev/null\nexec > /dev/null 2>&1\necho $PPID $$ > '" << started.string()
                         << "'\nread line < '" << gate.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);

  std::future<CommandResult> holder = std::async(std::launch::async, [&] {
    return receive({"--exec", program.string(), "--consume", link});
  });
  // Whatever happens, PROGRAM is let go when the test ends, before the test waits for
  // zarvo-receive; and, since it outlives zarvo-receive, the test waits for it to end.
  struct ReleasedAtTheEnd {
    fs::path gate;
    int program = 0;
    ~ReleasedAtTheEnd() {
      { testing::FifoRelease release(gate); }
      if (program > 0) {
        EXPECT_TRUE(testing::waitForProcessEnd(program)) << "PROGRAM " << program << " was let go";
      }
    }
  } releasedAtTheEnd{gate};
  std::optional<std::string> pids = testing::readLineFromFifo(started);
  ASSERT_TRUE(pids.has_value()) << "PROGRAM did not start: " << holder.get().standardError;
  std::istringstream named(*pids);
  std::string pid;
  named >> pid >> releasedAtTheEnd.program;
  ASSERT_EQ(testing::readFile("/proc/" + pid + "/comm"), "zarvo-receive\n") << "PROGRAM's parent " << pid;

  std::expected<ReceivedShare, Error> whileHeld = receiveShare(link);
  ASSERT_FALSE(whileHeld.has_value()) << "taken while zarvo-receive held it";
  EXPECT_NE(whileHeld.error().message().find("the share is being taken by another receiver"), std::string::npos)
      << whileHeld.error().message();

  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  CommandResult killed = holder.get();
  EXPECT_EQ(killed.signal, SIGKILL);
  // PROGRAM still runs, and holds no claim: the receiver's ended with it.
  std::expected<ReceivedShare, Error> afterwards = receiveShare(link);
  ASSERT_TRUE(afterwards.has_value()) << afterwards.error().message();
  EXPECT_TRUE(fs::exists(manifest) && fs::exists(copy)) << "not consumed";
}

// A sweep that meets a share in progress, or another sweep, removes nothing, and says
// which holds the directory.
TEST_F(ZarvoReceiveTest, ASweepWhileAShareOrAnotherSweepHoldsTheDirectoryRemovesNothingAndFails) {
  if (!testing::onPath("flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
  writeShare();
  fs::path oldCopy = writeStoredCopy("dat", "left behind");
  age(oldCopy, std::chrono::days(3));
  const auto before = snapshot();
  struct Case {
    const char* name;
    testing::HeldLock::Kind lock;  // What the holder takes of the directory.
    const char* says;
  };
  const Case cases[] = {
      {"a share in progress", testing::HeldLock::Kind::shared, "a share is in progress in it"},
      {"another sweep", testing::HeldLock::Kind::exclusive, "another sweep holds it, which is under way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeldLock holder(share, c.lock);
    ASSERT_TRUE(holder.held());
    for (const char* days : {"0", "0.0001"}) {
      SCOPED_TRACE(days);
      CommandResult result = receive({"--sweep", days});
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError,
                "zarvo-receive: the share directory " + share.string() + ": " + c.says + "; nothing was removed\n");
      EXPECT_EQ(snapshot(), before);
    }
  }
}

// The ways a share names a stored copy of an earlier share as a file: by its own path
// (--file, an ITEM, a file URL), through a symbolic link of the user's to it, and
// through a link to the share directory. Each makes the arguments for `copy`, with links
// below `outside`, and says the path the manifest lists.
struct CopyNaming {
  const char* name;
  std::function<std::pair<std::vector<std::string>, fs::path>(const fs::path& copy, const fs::path& outside)> naming;
};

std::vector<CopyNaming> copyNamings() {
  auto linked = [](const fs::path& target, const fs::path& link) {
    fs::remove(link);
    fs::create_symlink(target, link);
    return link;
  };
  return {
      {"--file",
       [](const fs::path& copy, const fs::path&) {
         return std::pair{std::vector<std::string>{"--file", copy.string()}, copy};
       }},
      {"an ITEM",
       [](const fs::path& copy, const fs::path&) {
         return std::pair{std::vector<std::string>{copy.string()}, copy};
       }},
      {"a file URL",
       [](const fs::path& copy, const fs::path&) {
         return std::pair{std::vector<std::string>{"--url", "file://" + copy.string()}, copy};
       }},
      {"a symbolic link to it",
       [linked](const fs::path& copy, const fs::path& outside) {
         fs::path link = linked(copy, outside / "pic");
         return std::pair{std::vector<std::string>{"--file", link.string()}, link};
       }},
      {"a link to its directory",
       [linked](const fs::path& copy, const fs::path& outside) {
         fs::path way = linked(copy.parent_path(), outside / "shares") / copy.filename();
         return std::pair{std::vector<std::string>{way.string()}, way};
       }},
  };
}

// Both sides at once: a share being made that shares a stored copy of an earlier share
// as a file, by whatever way, keeps it, although that earlier share is consumed
// meanwhile and no manifest lists the copy yet; once handed off, the copy is that
// share's, whole, a stored copy to its receiver, and its consume removes it.
TEST_F(ZarvoReceiveTest, AStoredCopyThatAShareBeingMadeListsStaysWhenItsShareIsConsumed) {
  for (const CopyNaming& c : copyNamings()) {
    SCOPED_TRACE(c.name);
    const std::string earlier = writeShare();
    const fs::path sharedCopy = copy;
    const fs::path fifo = outside / "arriving";
    fs::remove(fifo);
    ASSERT_TRUE(testing::makeFifo(fifo));
    auto [items, listed] = c.naming(sharedCopy, outside);
    items.insert(items.end(), {"--data", "public.data=" + fifo.string()});
    std::future<CommandResult> sharing = startShare(std::move(items));
    {
      // Opened once the share has planned, and so holds, what it lists before the stream.
      std::ofstream writer(fifo, std::ios::binary);
      CommandResult consumed = receive({"--consume", earlier});
      EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
      EXPECT_FALSE(fs::exists(manifest)) << "the earlier share was not consumed";
      EXPECT_TRUE(fs::exists(sharedCopy)) << "the copy that the share being made lists was removed";
      writer << "late";
    }
    CommandResult result = sharing.get();
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string link = openedLink();
    {
      // Its claim let go before zarvo-receive takes the share.
      std::expected<ReceivedShare, Error> received = receiveShare(link);
      ASSERT_TRUE(received.has_value()) << received.error().message();
      ASSERT_FALSE(received->files.empty());
      EXPECT_EQ(received->files.front().path, listed.string());
      EXPECT_TRUE(received->files.front().storedCopy) << "known by what it is";
      EXPECT_EQ(testing::readFile(listed), "raw");
    }
    CommandResult consumed = receive({"--consume", link});
    EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
    EXPECT_FALSE(fs::exists(sharedCopy)) << "the copy stayed once its last share was consumed";
  }
}

// A share handed off that lists a stored copy of an earlier share, by whatever way,
// keeps it when the earlier share is consumed or swept: its receiver is handed the copy
// whole, never a path that leads nowhere.
TEST_F(ZarvoReceiveTest, AStoredCopyThatAHandedOffShareListsByAnyWayStaysForIt) {
  for (bool sweep : {false, true}) {
    for (const CopyNaming& c : copyNamings()) {
      SCOPED_TRACE(std::string(sweep ? "a sweep, " : "a consume, ") + c.name);
      const std::string earlier = writeShare();
      const fs::path sharedCopy = copy;
      const fs::path earlierManifest = manifest;
      auto [items, listed] = c.naming(sharedCopy, outside);
      CommandResult result = startShare(std::move(items)).get();
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
      const std::string later = openedLink();
      if (sweep) age(earlierManifest, std::chrono::days(2));
      CommandResult taken = sweep ? receive({"--sweep", "1"}) : receive({"--consume", earlier});
      EXPECT_EQ(taken.exitStatus, 0) << taken.standardError;
      EXPECT_FALSE(fs::exists(earlierManifest)) << "the earlier share was not taken";
      EXPECT_TRUE(fs::exists(sharedCopy)) << "the copy that a later share lists was removed";
      CommandResult received = receive({"--json", later});
      ASSERT_EQ(received.exitStatus, 0) << received.standardError;
      EXPECT_EQ(json::parse(received.standardOutput)["files"], json::array({listed.string()}));
      EXPECT_EQ(testing::readFile(listed), "raw");
      CommandResult consumed = receive({"--consume", later});
      EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
      EXPECT_FALSE(fs::exists(sharedCopy)) << "the copy stayed once its last share was consumed";
    }
  }
}

// Both sides at once: a share holds every stored copy it shares, however many, with one
// descriptor: under a limit of 64 descriptors, a share of 40 copies of an earlier share
// keeps them all while the earlier share is consumed, and hands them off whole.
TEST_F(ZarvoReceiveTest, AShareHoldsEveryStoredCopyItSharesWhateverItsDescriptorLimit) {
  std::vector<std::string> copies;
  for (int i = 0; i < 40; ++i) copies.push_back(writeStoredCopy("txt", "copy " + std::to_string(i)).string());
  const std::string earlier = linkTo(writeManifest(manifestBytes(copies, {}, {})));
  const fs::path fifo = outside / "arriving";
  ASSERT_TRUE(testing::makeFifo(fifo));
  // The FIFO last: the command opens its items in order, so once the writer below is
  // through its open, every copy before it is held.
  std::vector<std::string> items;
  for (const std::string& copy : copies) items.insert(items.end(), {"--file", copy});
  items.insert(items.end(), {"--data", "public.data=" + fifo.string()});
  std::future<CommandResult> sharing = startShare(std::move(items), "ulimit -n 64 &&");
  {
    std::ofstream writer(fifo, std::ios::binary);  // Once the share holds the copies.
    CommandResult consumed = receive({"--consume", earlier});
    EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
    for (const std::string& copy : copies) EXPECT_TRUE(fs::exists(copy)) << "removed mid-share: " << copy;
    writer << "late";
  }
  CommandResult result = sharing.get();
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardOutput.find("Handed off 41 files"), std::string::npos) << result.standardOutput;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(testing::readFile(copies[i]), "copy " + std::to_string(i));
  CommandResult consumed = receive({"--consume", openedLink()});
  EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
  for (const std::string& copy : copies) EXPECT_FALSE(fs::exists(copy)) << "left behind: " << copy;
}

// Two shares being made at once that share one stored copy both hold it, and both hand
// it off whole; it goes with the last of the three shares that list it.
TEST_F(ZarvoReceiveTest, TwoSharesBeingMadeHoldOneStoredCopyAndBothHandItOff) {
  const std::string earlier = writeShare();
  const fs::path fifo = outside / "arriving";
  ASSERT_TRUE(testing::makeFifo(fifo));
  std::future<CommandResult> first = startShare({"--file", copy.string(), "--data", "public.data=" + fifo.string()});
  std::string links[2];
  {
    std::ofstream writer(fifo, std::ios::binary);  // Once the first share holds the copy.
    CommandResult second = startShare({copy.string()}).get();
    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    links[1] = openedLink();
    writer << "late";
  }
  CommandResult result = first.get();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  links[0] = openedLink();
  ASSERT_NE(links[0], links[1]);
  for (const std::string& link : {earlier, links[0]}) {
    CommandResult consumed = receive({"--consume", link});
    EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
    EXPECT_EQ(testing::readFile(copy), "raw") << "removed while a share lists it";
  }
  CommandResult last = receive({"--consume", links[1]});
  EXPECT_EQ(last.exitStatus, 0) << last.standardError;
  EXPECT_FALSE(fs::exists(copy)) << "left behind";
}

// Both sides' receivers at once: two shares that list one stored copy (the later by a
// symbolic link to it in every other try), consumed together, leave nothing behind:
// whichever decides second sees the other's manifest gone.
TEST_F(ZarvoReceiveTest, TwoSharesOfOneCopyConsumedAtOnceRemoveItIn200Tries) {
  const fs::path pic = outside / "pic";
  for (int attempt = 0; attempt < 200; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string first = writeShare();
    fs::remove(pic);
    fs::create_symlink(copy, pic);
    const fs::path listed = attempt % 2 == 0 ? copy : pic;
    const std::string second = linkTo(writeManifest(manifestBytes({listed.string()}, {}, {})));
    std::future<CommandResult> one = std::async(std::launch::async, [&] { return receive({"--consume", first}); });
    CommandResult other = receive({"--consume", second});
    EXPECT_EQ(other.exitStatus, 0) << other.standardError;
    EXPECT_EQ(one.get().exitStatus, 0);
    ASSERT_EQ(home.shareDirectoryEntries(), std::set<std::string>{}) << "left behind";
  }
}

// Both sides as a user other than root, in that user's own data directory: a share of
// a symbolic link to an earlier share's stored copy keeps it from that user's consume
// of the earlier share, and the later share's consume removes it; the lock file made is
// that user's.
TEST_F(ZarvoReceiveTest, AsAnotherUserALinkToAStoredCopyKeepsItFromThatUsersConsume) {
  if (std::optional<std::string> why = testing::whyNoOtherUser()) GTEST_SKIP() << *why;
  // Another user must reach the data directory below the test's own.
  fs::permissions(home.dataHome(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path data = outside / "data of nobody";
  const fs::path directory = data / "ZarvoShare";
  fs::create_directories(directory);
  fs::permissions(outside, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path earlierCopy = writeFile(directory, newStoredFileName("png"), "raw");
  const fs::path earlier = writeManifestIn(directory, manifestBytes({earlierCopy.string()}, {}, {}));
  const fs::path pic = data / "pic";
  fs::create_symlink(earlierCopy, pic);
  const fs::path opener = data / "recording-opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << (data / "opened").string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  for (const fs::path& path : {data, directory, earlierCopy, earlier, pic, opener}) {
    ASSERT_EQ(::lchown(path.c_str(), testing::kOtherUser, testing::kOtherGroup), 0) << path;
  }
  const std::map<std::string, std::optional<std::string>> environment = {{"XDG_DATA_HOME", data.string()},
                                                                         {"HOME", data.string()}};
  auto run = [&](std::vector<std::string> argv) {
    return testing::runCommand(testing::asOtherUser(std::move(argv)), {.environment = environment});
  };
  CommandResult shared = run({testing::installedCommand(), "--opener", opener.string(), "--file", pic.string()});
  ASSERT_EQ(shared.exitStatus, 0) << shared.standardError;
  std::string later;
  std::ifstream(data / "opened") >> later;
  const std::string receiver = testing::installedProgram("bin/zarvo-receive");
  CommandResult consumed = run({receiver, "--consume", linkTo(earlier)});
  EXPECT_EQ(consumed.exitStatus, 0) << consumed.standardError;
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(testing::readFile(earlierCopy), "raw") << "removed while a later share lists it";
  struct stat lock {};
  ASSERT_EQ(::stat((directory / ".stored-copies.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_uid, testing::kOtherUser);
  CommandResult last = run({receiver, "--consume", later});
  EXPECT_EQ(last.exitStatus, 0) << last.standardError;
  EXPECT_FALSE(fs::exists(earlierCopy)) << "left behind";
  EXPECT_TRUE(fs::is_symlink(pic)) << "the user's own link stays";
}

// A lock file of stored copies that is not this user's own regular file, with one name,
// is never used: a consume of a share with a copy fails (1) and a sweep is refused (2),
// each naming it, removing nothing, and whatever it leads to is left as it was.
TEST_F(ZarvoReceiveTest, ALockFileThatIsNotThisUsersOwnRefusesConsumeAndSweepAndNothingIsRemoved) {
  const fs::path lock = share / ".stored-copies.lock";
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const fs::path& precious)> make;
  };
  const Case cases[] = {
      {"a symbolic link to a file of the user's", false,
       [&](const fs::path& precious) { fs::create_symlink(precious, lock); }},
      {"a second name of a file of the user's", false,
       [&](const fs::path& precious) { fs::create_hard_link(precious, lock); }},
      {"a FIFO", false, [&](const fs::path&) { ASSERT_TRUE(testing::makeFifo(lock)); }},
      {"another user's file", true,
       [&](const fs::path&) {
         writeFile(share, lock.filename().string(), "");
         ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    for (bool sweep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sweep ? ", a sweep" : ", a consume"));
      if (c.needsRoot && ::geteuid() != 0) {
        std::cout << "skipped without root: " << c.name << "\n";
        continue;
      }
      const std::string link = writeShare();
      const fs::path precious = writeFile(outside, "precious", "keep me");
      fs::remove(lock);
      c.make(precious);
      const auto before = snapshot();
      CommandResult result = sweep ? receive({"--sweep", "0"}) : receive({"--consume", link});
      EXPECT_EQ(result.exitStatus, sweep ? 2 : 1) << result.standardError;
      EXPECT_NE(result.standardError.find(lock.string() + ": is "), std::string::npos) << result.standardError;
      EXPECT_EQ(snapshot(), before) << "nothing is removed or changed";
      EXPECT_EQ(testing::readFile(precious), "keep me");
      fs::remove(lock);
      fs::remove(manifest);
      fs::remove(copy);
    }
  }
}

// A sweep may come after a share being made holds a copy and before it holds the share
// directory: the copy it holds, held here as zarvo-share holds it, stays, old or not;
// let go, the copy goes as it would have.
TEST_F(ZarvoReceiveTest, AStoredCopyHeldByAShareBeingMadeIsLeftByASweep) {
  writeShare();
  FileDescriptor directory(::open(share.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::expected<StoredCopyHolds, Error> holds = StoredCopyHolds::open(directory.get(), "the lock file");
  ASSERT_TRUE(holds.has_value()) << holds.error().message();
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  {
    std::optional<StoredCopyHolds> beingShared = std::move(*holds);
    ASSERT_TRUE(beingShared->hold(status.st_ino).has_value());
    CommandResult taken = receive({"--sweep", "0"});
    EXPECT_EQ(taken.exitStatus, 0) << taken.standardError;
    EXPECT_FALSE(fs::exists(manifest)) << "the share was not taken";
    EXPECT_TRUE(fs::exists(copy)) << "a copy held by a share being made was removed";
    EXPECT_EQ(taken.standardOutput.find(copy.string()), std::string::npos) << taken.standardOutput;
  }
  CommandResult swept = receive({"--sweep", "0"});
  EXPECT_EQ(swept.exitStatus, 0) << swept.standardError;
  EXPECT_FALSE(fs::exists(copy)) << "the copy stayed once no share held it";
}

// Both sides at once: while zarvo-share still reads a --data stream, the copy it stores
// is young by every age, and a sweep of everything still leaves it, since the share
// holds its directory; the share then hands off a manifest whose copy is whole.
TEST_F(ZarvoReceiveTest, ASweepDuringAShareWhoseInputIsStillArrivingRemovesNothingOfIt) {
  fs::path fifo = outside / "arriving";
  ASSERT_TRUE(testing::makeFifo(fifo));
  std::future<CommandResult> sharing = startShare({"--data", "public.png=" + fifo.string()});
  std::ofstream writer(fifo, std::ios::binary);  // Waits until the share has opened it.
  const std::string half(64 << 10, 'a');
  writer << half << std::flush;
  // The copy is made as the bytes arrive.
  std::optional<fs::path> stored;
  for (int wait = 0; wait < 2000 && !stored; ++wait) {
    std::error_code error;  // The directory may not be there yet.
    for (auto it = fs::directory_iterator(share, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (it->path().extension() == ".png") stored = it->path();
    }
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stored) << "the share stored nothing";
  for (const char* days : {"0", "0.0001"}) {
    SCOPED_TRACE(days);
    CommandResult swept = receive({"--sweep", days});
    EXPECT_EQ(swept.exitStatus, 1) << swept.standardOutput << swept.standardError;
    EXPECT_NE(swept.standardError.find("a share is in progress in it; nothing was removed"), std::string::npos)
        << swept.standardError;
    EXPECT_TRUE(fs::exists(*stored)) << "the copy of a share in progress was swept";
  }
  writer << half;
  writer.close();
  CommandResult result = sharing.get();
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::expected<ReceivedShare, Error> received = receiveShare(openedLink());
  ASSERT_TRUE(received.has_value()) << received.error().message();
  ASSERT_EQ(received->files.size(), 1u);
  EXPECT_EQ(testing::readFile(received->files[0].path), half + half) << "handed off whole";
}

TEST_F(ZarvoReceiveTest, ADirectoryThatIsNotThisUsersOwnIsRefusedAndNothingIsRemoved) {
  const uid_t self = ::geteuid();
  const std::string user = " (user " + std::to_string(self) + ")";
  struct Case {
    const char* name;
    bool asNobody;   // Run as uid 65534 (setpriv), else as this user.
    bool needsRoot;  // To give a file to another user or to run as one.
    std::function<ForeignDirectory(const fs::path& root)> setUp;
  };
  const Case cases[] = {
      {"another user's world-writable data directory", false, true,
       [&](const fs::path& root) {
         ForeignDirectory directory = worldWritableDataDirectory(root, self);
         directory.refusal =
             "the data directory " + (root / "data").string() + " belongs to user 65534, not to this user" + user;
         return directory;
       }},
      {"a world-writable data directory of the user's own", true, true,
       [&](const fs::path& root) {
         ForeignDirectory directory = worldWritableDataDirectory(root, kNobody);
         directory.refusal =
             "the data directory " + (root / "data").string() + " can be written by group or others (mode 0777)";
         return directory;
       }},
      {"a group-writable share directory", false, false,
       [&](const fs::path& root) {
         std::string name = writeOldShare(root / "data" / "ZarvoShare", self);
         fs::permissions(root / "data" / "ZarvoShare", fs::perms::owner_all | fs::perms::group_all);
         return ForeignDirectory{{{"XDG_DATA_HOME", (root / "data").string()}},
                                 root / "data" / "ZarvoShare",
                                 name,
                                 "the share directory " + (root / "data" / "ZarvoShare").string() +
                                     " can be written by group or others (mode 0770)"};
       }},
      // Root run with a user's HOME must not follow the user's link into root's own files.
      {"another user's home whose share directory links to a directory of root's", false, true,
       [&](const fs::path& root) {
         ForeignDirectory directory = homeLinkingToRootsDirectory(root);
         directory.refusal = "the data directory " + directory.shareDirectory.parent_path().string() +
                             " belongs to user 65534, not to this user" + user;
         return directory;
       }},
      {"another user's home whose data directory is a link of theirs to a directory of root's", false, true,
       [&](const fs::path& root) {
         fs::create_directories(root / "home" / ".local");
         fs::create_directories(root / "roots-data");
         std::string name = writeOldShare(root / "roots-data" / "ZarvoShare", 0);
         fs::create_directory_symlink(root / "roots-data", root / "home" / ".local" / "share");
         for (const fs::path& path : {root / "home", root / "home" / ".local", root / "home" / ".local" / "share"}) {
           EXPECT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
         }
         const fs::path data = root / "home" / ".local" / "share";
         return ForeignDirectory{{{"XDG_DATA_HOME", std::nullopt}, {"HOME", (root / "home").string()}},
                                 root / "roots-data" / "ZarvoShare",
                                 name,
                                 "the data directory " + data.string() + " (which is " +
                                     (root / "roots-data").string() + ") is reached through the link " + data.string() +
                                     ", which belongs to user 65534, neither this user" + user + " nor root"};
       }},
      {"a data directory of the user's own inside a directory that others can write", false, false,
       [&](const fs::path& root) {
         std::string name = writeOldShare(root / "public" / "data" / "ZarvoShare", self);
         fs::permissions(root / "public" / "data", fs::perms::owner_all);
         fs::permissions(root / "public", fs::perms::all);
         return ForeignDirectory{{{"XDG_DATA_HOME", (root / "public" / "data").string()}},
                                 root / "public" / "data" / "ZarvoShare",
                                 name,
                                 "the data directory " + (root / "public" / "data").string() + " lies in " +
                                     (root / "public").string() +
                                     ", which group or others can write (mode 0777) and which is not sticky"};
       }},
      {"a share directory of the user's linking to a directory of root's", true, true,
       [&](const fs::path& root) {
         ForeignDirectory directory = homeLinkingToRootsDirectory(root);
         directory.refusal = "the share directory " + directory.shareDirectory.string() + " (which is " +
                             (root / "root-only").string() + ") belongs to user 0, not to this user (user 65534)";
         return directory;
       }},
      {"a share directory that is a regular file", false, false,
       [&](const fs::path& root) {
         return shareDirectoryMadeAs(root, " is not a directory", [](const fs::path& place) {
           writeFile(place.parent_path(), "ZarvoShare", "a file");
         });
       }},
      {"a share directory that is a FIFO", false, false,
       [&](const fs::path& root) {
         return shareDirectoryMadeAs(root, " is not a directory",
                                     [](const fs::path& place) { EXPECT_TRUE(testing::makeFifo(place)); });
       }},
      {"a share directory that is a loop of symbolic links", false, false,
       [&](const fs::path& root) {
         return shareDirectoryMadeAs(root, ": Too many levels of symbolic links",
                                     [](const fs::path& place) { fs::create_symlink("ZarvoShare", place); });
       }},
  };
  const bool root = self == 0;
  // Another user must reach the layouts below the test's own directory.
  fs::permissions(home.dataHome(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const bool canSwitch = !testing::whyNoOtherUser();
  std::vector<std::string> skipped;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.needsRoot && !root) || (c.asNobody && !canSwitch)) {
      skipped.push_back(c.name);
      continue;
    }
    const fs::path caseRoot = outside / ("case-" + std::to_string(++number));
    fs::create_directories(caseRoot);
    ForeignDirectory directory = c.setUp(caseRoot);
    const std::string link = linkTo(directory.shareDirectory / directory.manifestName);
    const auto before = snapshotOf(caseRoot);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--json", "--consume", link}, std::vector<std::string>{"--sweep", "0"}}) {
      SCOPED_TRACE(arguments.front());
      std::vector<std::string> argv{testing::installedProgram("bin/zarvo-receive")};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      if (c.asNobody) argv = testing::asOtherUser(argv);
      CommandResult result = testing::runCommand(argv, {.environment = directory.environment});
      EXPECT_EQ(result.exitStatus, 2) << result.standardError;
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "zarvo-receive: " + directory.refusal + "\n");
      EXPECT_EQ(snapshotOf(caseRoot), before) << "nothing was removed or changed";
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not root, or setpriv cannot run a program as user 65534, so these cases could not be made: "
                 << ::testing::PrintToString(skipped);
  }
}

}  // namespace
}  // namespace zarvo
