// The installed zarvo-share under faults: a full disk, a read-only share directory, a
// file in the share directory's place, no data directory at all, a host that never
// delivers a load, many open completions at once, and the extension context going
// away at each point where the scripted host can take it. Each must end as the run
// endings say, and no link may ever be opened to a manifest that is incomplete or that
// lists a file that is not there.
//
// Every link is checked at the moment it is opened, by an opener that reads the
// manifest the way the main application would (Python's URL and JSON parsers, not
// ours); links of scripted hosts, which open nothing, are checked once the run is over.
// Faults that need a private mount namespace skip, saying why, where the machine
// cannot make one.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/url.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_schema.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/reference_checks.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;
using testing::readFile;

const fs::path kScenarioDirectory = fs::path(ZARVO_SOURCE_DIRECTORY) / "share_command" / "fault_scenarios";

// The one thing the main application relies on when a link reaches it: the manifest
// the link names is whole. Appends one line per link to the log: the link and the
// problem found, or null.
constexpr const char* kCheckingOpener = R"(#!/usr/bin/env python3
import json, os, sys, urllib.parse
link = sys.argv[1] if len(sys.argv) == 2 else repr(sys.argv[1:])
problem = None
try:
    parts = urllib.parse.urlsplit(link)
    query = parts.query.split("&")
    if (parts.scheme, parts.netloc, parts.path) != ("zarvo", "share", "") or len(query) != 1 \
            or not query[0].startswith("manifest="):
        problem = "not a hand-off link"
    else:
        with open(urllib.parse.unquote_to_bytes(query[0][len("manifest="):]), "rb") as file:
            manifest = json.loads(file.read().decode("utf-8"))
        if not isinstance(manifest, dict) or sorted(manifest) != ["files", "text", "urls", "version"]:
            problem = "not the four members"
        elif type(manifest["version"]) is not int or manifest["version"] != VERSION \
                or not all(isinstance(manifest[m], list) for m in ("files", "text", "urls")):
            problem = "malformed members"
        else:
            missing = [f for f in manifest["files"] if not os.path.exists(f)]
            if missing:
                problem = "lists files that are not there: " + ", ".join(missing)
except Exception as error:
    problem = repr(error)
with open(LOG, "a") as log:
    log.write(json.dumps({"link": link, "problem": problem}) + "\n")
)";

// Run in sh first thing inside the mount namespace that `unshare -m --propagation
// unchanged` made: makes the mounts there private, every one from / down, or, where / is
// no mount point (a chroot), the mount point $D binds on itself, which is private
// unless the file system holding it shares its mounts (then it exits with 93, saying so:
// a mount there would be seen outside).
constexpr const char* kPrivateMountPoint =
    "mount --make-rprivate / 2>/dev/null || {\n"
    "  mount --bind \"$D\" \"$D\" || exit 93\n"
    "  case $(findmnt -n -o PROPAGATION --mountpoint \"$D\" | tail -n 1) in\n"
    "    private) ;;\n"
    "    *) echo \"/ is not a mount point, and the file system holding $D shares its mounts\" >&2; exit 93 ;;\n"
    "  esac\n"
    "}\n";

// Why the machine cannot mount a tmpfs in a private mount namespace, or none.
std::optional<std::string> privateMountsUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    testing::TemporaryDataHome scratch;
    CommandResult probe = testing::runCommand(
        {"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
         "D=$0\n" + std::string(kPrivateMountPoint) + "mount -t tmpfs -o size=64k zarvo-probe \"$D\"",
         scratch.dataHome().string()});
    if (probe.exitStatus == 0) return std::nullopt;
    return "cannot mount a tmpfs in a private mount namespace (unshare -m): " +
           (probe.standardError.empty() ? std::string("unshare did not run") : probe.standardError);
  }();
  return reason;
}

// Whether the manifest at `path` is whole: JSON of exactly the four members, and every
// file it lists is there.
::testing::AssertionResult wholeManifest(const fs::path& path) {
  json manifest = json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object() || manifest.size() != 4) {
    return ::testing::AssertionFailure() << path << " is not a JSON object of four members";
  }
  for (const char* member : {"files", "text", "urls"}) {
    if (!manifest.contains(member) || !manifest[member].is_array()) {
      return ::testing::AssertionFailure() << path << " has no array \"" << member << "\"";
    }
  }
  if (!manifest.contains("version") || !manifest["version"].is_number_integer() ||
      manifest["version"] != kManifestVersion) {
    return ::testing::AssertionFailure() << path << " has no version " << kManifestVersion;
  }
  for (const json& file : manifest["files"]) {
    if (!file.is_string() || !fs::exists(file.get<std::string>())) {
      return ::testing::AssertionFailure() << path << " lists " << file << ", which is not there";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<fs::path> manifestsIn(const fs::path& shareDirectory) {
  std::vector<fs::path> manifests;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(shareDirectory, error)) {
    if (testing::referenceIsManifestName(entry.path().filename().string(), testing::UUIDKind::random)) {
      manifests.push_back(entry.path());
    }
  }
  return manifests;
}

std::set<std::string> entriesOf(const fs::path& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) names.insert(entry.path().filename().string());
  return names;
}

// A work directory beside the data home, with the checking opener, a small and a big
// data file, and the runs of the installed command.
class FaultTest : public ::testing::Test {
 protected:
  FaultTest() : work(home.dataHome() / "work") {
    fs::create_directories(work);
    opener = work / "opener";
    std::string script = kCheckingOpener;
    script.replace(script.find("LOG"), 3, json(openerLog().string()).dump());
    script.replace(script.find("VERSION"), 7, std::to_string(kManifestVersion));
    std::ofstream(opener) << script;
    fs::permissions(opener, fs::perms::owner_all);
    small = work / "small.png";
    std::ofstream(small, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12);
    big = work / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(256 * 1024, 'b');
  }

  fs::path openerLog() const { return work / "opened.log"; }

  // Each link the opener was given, with the problem it found in its manifest (or null).
  std::vector<json> opened() const {
    std::vector<json> links;
    std::ifstream log(openerLog());
    for (std::string line; std::getline(log, line);) links.push_back(json::parse(line));
    return links;
  }

  void expectNothingOpened() const {
    for (const json& link : opened()) ADD_FAILURE() << "opened " << link["link"] << " although the share failed";
  }

  void expectEveryOpenedManifestWhole() const {
    for (const json& link : opened()) EXPECT_TRUE(link["problem"].is_null()) << link.dump();
  }

  std::vector<std::string> command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{testing::installedCommand(), "--opener", opener.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  testing::TemporaryDataHome home;
  fs::path work;
  fs::path opener;
  fs::path small;
  fs::path big;
};

// What a failed share may leave in the share directory of its tmpfs.
enum class Left {
  noShareDirectory,
  emptyShareDirectory,
  noManifest,  // Stored files may stay; no manifest was written.
  // The manifest's write failed part-way: its file may stay, never opened.
  anUnopenedManifestAtMost,
};

struct TmpfsFault {
  const char* name;
  const char* mountOptions;
  // Run in sh inside the namespace once the tmpfs is mounted at $D.
  const char* prelude;
  std::vector<std::string> arguments;
  Left left;
  // What the one line must give as the reason, when the kernel's error is the reason.
  const char* says = "Nothing was handed off";
};

// The command inside a private mount namespace, with its data home a fresh tmpfs that
// covers `mountPoint` there and nowhere else. What the tmpfs holds when the command
// has exited is copied to `after`.
CommandResult runOnPrivateTmpfs(const TmpfsFault& fault, const fs::path& mountPoint, const fs::path& after,
                                const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{
      "unshare",
      "-m",
      "--propagation",
      "unchanged",
      "sh",
      "-c",
      "D=$1 AFTER=$2 OPTIONS=$3 PRELUDE=$4; shift 4\n" + std::string(kPrivateMountPoint) +
          // A tmpfs root is 1777 unless told otherwise, which no user's data directory may be.
          "mount -t tmpfs -o \"mode=0700,$OPTIONS\" zarvo-fault \"$D\" || exit 90\n"
          "eval \"$PRELUDE\" || exit 91\n"
          "\"$@\"; status=$?\n"
          "cp -a \"$D/.\" \"$AFTER/\" || exit 92\n"
          "exit $status\n",
      "sh",
      mountPoint.string(),
      after.string(),
      fault.mountOptions,
      fault.prelude};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return testing::runCommand(wrapped, {.environment = {{"XDG_DATA_HOME", mountPoint.string()}}});
}

TEST_F(FaultTest, AFullOrReadOnlyDiskEndsTheShareWithoutOpeningAnything) {
  if (std::optional<std::string> reason = privateMountsUnavailable()) GTEST_SKIP() << *reason;
  const std::string bigData = "com.example.big=" + big.string();
  const std::string smallData = "public.png=" + small.string();
  // Fills what is left of the tmpfs; dd stops, failing, when the disk is full.
  const char* fillShareDirectory =
      "mkdir \"$D/ZarvoShare\" && { dd if=/dev/zero of=\"$D/ZarvoShare/filler\" bs=4k "
      "2>/dev/null; true; }";
  const TmpfsFault faults[] = {
      {"data bigger than the disk, alone", "size=64k", "", {"--data", bigData}, Left::noManifest},
      // A failed store leaves what it wrote (files are never removed), so the disk is
      // still full when the manifest of the other payloads is written.
      {"data bigger than the disk, beside a text and a link",
       "size=64k",
       "",
       {"a note", "--data", bigData, "https://example.com/"},
       Left::anUnopenedManifestAtMost},
      {"the manifest written on a full disk",
       "size=64k",
       fillShareDirectory,
       {"a note"},
       Left::anUnopenedManifestAtMost},
      {"data and the manifest written on a full disk",
       "size=64k",
       fillShareDirectory,
       {"--data", smallData, "a note"},
       Left::anUnopenedManifestAtMost},
      {"data alone, stored on a full disk", "size=64k", fillShareDirectory, {"--data", smallData}, Left::noManifest},
      {"the share directory made on a full disk",
       "size=64k",
       "dd if=/dev/zero of=\"$D/filler\" bs=4k 2>/dev/null; true",
       {"a note", "https://example.com/"},
       Left::anUnopenedManifestAtMost,
       "could not be written: No space left on device"},
      {"a read-only disk without the share directory",
       "size=64k,ro",
       "",
       {"a note", "--data", smallData},
       Left::noShareDirectory,
       "could not be made: Read-only file system"},
      {"a read-only share directory",
       "size=64k",
       "mkdir \"$D/ZarvoShare\" && mount -o remount,ro \"$D\"",
       {"a note", "https://example.com/"},
       Left::emptyShareDirectory,
       "could not be written: Read-only file system"},
      {"data alone, for a read-only share directory",
       "size=64k",
       "mkdir \"$D/ZarvoShare\" && mount -o remount,ro \"$D\"",
       {"--data", smallData},
       Left::emptyShareDirectory},
  };
  int index = 0;
  for (const TmpfsFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    fs::path mountPoint = work / ("tmpfs-" + std::to_string(index));
    fs::path after = work / ("after-" + std::to_string(index));
    ++index;
    fs::create_directories(mountPoint);
    fs::create_directories(after);
    fs::remove(openerLog());

    CommandResult result = runOnPrivateTmpfs(fault, mountPoint, after, command(fault.arguments));
    ASSERT_LT(result.exitStatus, 90) << "the fault could not be made: " << result.standardError;
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardError.find("Nothing was handed off"), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find(fault.says), std::string::npos) << result.standardError;
    expectNothingOpened();
    EXPECT_TRUE(entriesOf(mountPoint).empty()) << "the tmpfs must not be visible outside its namespace";

    fs::path shareDirectory = after / "ZarvoShare";
    switch (fault.left) {
      case Left::noShareDirectory: EXPECT_FALSE(fs::exists(shareDirectory)); break;
      case Left::emptyShareDirectory:
        EXPECT_TRUE(fs::is_directory(shareDirectory));
        EXPECT_TRUE(entriesOf(shareDirectory).empty()) << ::testing::PrintToString(entriesOf(shareDirectory));
        break;
      case Left::noManifest:
        EXPECT_TRUE(manifestsIn(shareDirectory).empty()) << ::testing::PrintToString(entriesOf(shareDirectory));
        break;
      case Left::anUnopenedManifestAtMost:
        EXPECT_LE(manifestsIn(shareDirectory).size(), 1u) << ::testing::PrintToString(entriesOf(shareDirectory));
        // What is left is named, with the command that discards it.
        for (const fs::path& manifest : manifestsIn(shareDirectory)) {
          const std::string left = (mountPoint / "ZarvoShare" / manifest.filename()).string();
          EXPECT_NE(result.standardError.find("; what was written of its manifest stays at " + left + ": rm " + left +
                                              " discards it."),
                    std::string::npos)
              << result.standardError;
        }
        break;
    }
  }
}

TEST_F(FaultTest, AFileWhereTheShareDirectoryShouldBeIsLeftUntouched) {
  fs::path inTheWay = home.shareDirectory();
  std::ofstream(inTheWay) << "in the way";
  CommandResult result =
      testing::runCommand(command({"a note", "--data", "public.png=" + small.string(), "https://example.com/"}),
                          {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  EXPECT_EQ(result.exitStatus, 1) << result.standardOutput << result.standardError;
  expectNothingOpened();
  ASSERT_TRUE(fs::is_regular_file(inTheWay));
  EXPECT_EQ(readFile(inTheWay), "in the way");
  EXPECT_EQ(entriesOf(home.dataHome()), (std::set<std::string>{"ZarvoShare", "work"}));
}

// A full disk stays full after a store fails (the part written stays, as the
// extension removes nothing), so the share ends there. A write that fails part-way
// yet leaves room, refused by the file size limit instead, shows what becomes of the
// other attachments: they are handed off, the failed one is not listed, and the
// command says so: exit 4, the attachment and its partial file named.
TEST_F(FaultTest, AStoreThatFailsPartWayGivesNoPayloadAndTheRestIsHandedOff) {
  std::vector<std::string> argv{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64 && exec \"$@\"", "sh"};
  for (const std::string& argument : command({"a note", "--data", "com.example.big=" + big.string(), "--data",
                                              "public.png=" + small.string(), "https://example.com/"})) {
    argv.push_back(argument);
  }
  CommandResult result = testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  ASSERT_EQ(result.exitStatus, 4) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardError.find("--data com.example.big=" + big.string() + " gave nothing"), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("File too large"), std::string::npos) << result.standardError;
  std::vector<json> links = opened();
  ASSERT_EQ(links.size(), 1u);
  expectEveryOpenedManifestWhole();
  json manifest = json::parse(readFile(manifestPathOfHandOffLink(links[0]["link"].get<std::string>()).value_or("")));
  EXPECT_EQ(manifest["text"], json({"a note"}));
  EXPECT_EQ(manifest["urls"], json({"https://example.com/"}));
  ASSERT_EQ(manifest["files"].size(), 1u) << "the failed store gives no payload: " << manifest.dump();
  fs::path stored = manifest["files"][0].get<std::string>();
  EXPECT_EQ(stored.extension(), ".png");
  EXPECT_EQ(readFile(stored), readFile(small));
  std::size_t partial = 0;
  for (const std::string& name : entriesOf(home.shareDirectory())) {
    if (name.ends_with(".dat")) {
      ++partial;
      EXPECT_LT(fs::file_size(home.shareDirectory() / name), fs::file_size(big)) << name;
      EXPECT_NE(result.standardError.find(name), std::string::npos) << "the partial file is named";
    }
  }
  EXPECT_EQ(partial, 1u) << "what the failed store wrote stays";
}

// The user's data directory comes from XDG_DATA_HOME when it is an absolute path, or
// else from HOME; with neither there is no share directory, and nothing may be written
// anywhere: not into the working directory, and not into the account's own home,
// which the password database still knows. Other programs may write into that home's
// share directory meanwhile, so the share is marked with a token of its own and the
// directory searched for it.
TEST_F(FaultTest, WithoutADataDirectoryNothingIsWrittenAnywhere) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
  };
  const Case cases[] = {
      {"neither HOME nor XDG_DATA_HOME", {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}},
      {"both empty", {{"HOME", ""}, {"XDG_DATA_HOME", ""}}},
      {"a relative XDG_DATA_HOME, which does not count, and no HOME",
       {{"HOME", std::nullopt}, {"XDG_DATA_HOME", "relative/data"}}},
  };
  const std::string token = "zarvo-fault-token-" + home.dataHome().filename().string();
  const fs::path marked = work / "marked.png";
  std::ofstream(marked, std::ios::binary) << "\x89PNG " << token;

  const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path workingDirectory = work / "cwd";
    fs::create_directories(workingDirectory);
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", workingDirectory.string()};
    for (const std::string& argument : command({"a note " + token, "--data", "public.png=" + marked.string()})) {
      argv.push_back(argument);
    }
    CommandResult result = testing::runCommand(argv, {.environment = c.environment});
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput << result.standardError;
    expectNothingOpened();
    EXPECT_TRUE(entriesOf(workingDirectory).empty()) << ::testing::PrintToString(entriesOf(workingDirectory));
    fs::remove_all(workingDirectory);
  }
  EXPECT_FALSE(fs::exists(home.shareDirectory()));
  if (const passwd* account = ::getpwuid(::getuid()); account != nullptr) {
    fs::path accountShareDirectory = fs::path(account->pw_dir) / ".local" / "share" / "ZarvoShare";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(accountShareDirectory, error)) {
      if (entry.last_write_time(error) < started) continue;
      EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos)
          << entry.path() << " was written by a share without a data directory";
    }
  }
}

// Commands sharing into one share directory at the same time, each with stored data:
// every one hands off its own whole manifest, and no two files share a name.
TEST_F(FaultTest, SeveralCommandsAtOnceShareIntoOneDirectoryWithoutCollisions) {
  constexpr int kCommands = 4;
  std::vector<std::future<CommandResult>> running;
  for (int i = 0; i < kCommands; ++i) {
    std::vector<std::string> arguments{"command " + std::to_string(i), "https://example.com/" + std::to_string(i)};
    for (int d = 0; d < 5; ++d) {
      arguments.insert(arguments.end(), {"--data", "public.png=" + small.string()});
      arguments.insert(arguments.end(), {"--data", "com.example.raw=" + big.string()});
    }
    running.push_back(std::async(std::launch::async, [argv = command(arguments), this] {
      return testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    }));
  }
  for (auto& command : running) {
    CommandResult result = command.get();
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  }
  std::vector<json> links = opened();
  ASSERT_EQ(links.size(), static_cast<std::size_t>(kCommands));
  expectEveryOpenedManifestWhole();

  std::set<std::string> texts;
  std::set<std::string> named;
  std::size_t namedCount = 0;
  for (const json& link : links) {
    fs::path manifestPath = manifestPathOfHandOffLink(link["link"].get<std::string>()).value_or("");
    json manifest = json::parse(readFile(manifestPath));
    ASSERT_EQ(manifest["text"].size(), 1u) << manifest.dump();
    texts.insert(manifest["text"][0].get<std::string>());
    ASSERT_EQ(manifest["files"].size(), 10u) << manifest.dump();
    for (std::size_t f = 0; f < 10; ++f) {
      fs::path stored = manifest["files"][f].get<std::string>();
      EXPECT_EQ(readFile(stored), readFile(f % 2 == 0 ? small : big)) << stored;
      named.insert(stored.filename().string());
    }
    named.insert(manifestPath.filename().string());
    namedCount += 11;
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kCommands)) << "each command hands off its own share";
  EXPECT_EQ(named.size(), namedCount) << "two files share a name";
  EXPECT_EQ(entriesOf(home.shareDirectory()), named);
}

// Scripted hosts that break their promises or take the context away, over a share of
// every kind (a text, a link, a file, stored PNG and raw data, and a failed load).
struct ScenarioFault {
  const char* name;
  // JSON pointers into the scenario, and the values set there.
  std::vector<std::pair<const char*, json>> changes;
  std::vector<std::string> arguments;
  int exitStatus;
  // How many links the host is given: a range where runs race the context's going.
  std::pair<std::size_t, std::size_t> hostOpened;
  bool workspaceAsked;  // The workspace is asked with each of those links.
  std::size_t completions;
  std::size_t manifests;
};

// Whether the manifest at `path` lists exactly the mixed share's payloads.
::testing::AssertionResult mixedShareManifest(const fs::path& path, const fs::path& sharedFile,
                                              const fs::path& shareDirectory) {
  if (auto whole = wholeManifest(path); !whole) return whole;
  json manifest = json::parse(readFile(path));
  if (manifest["text"] != json({"a \"quoted\" note"}) || manifest["urls"] != json({"https://example.com/a?b=c"}) ||
      manifest["files"].size() != 3 || manifest["files"][0] != sharedFile.string()) {
    return ::testing::AssertionFailure() << path << " holds " << manifest.dump();
  }
  fs::path png = manifest["files"][1].get<std::string>();
  fs::path raw = manifest["files"][2].get<std::string>();
  if (png.parent_path() != shareDirectory || png.extension() != ".png" ||
      readFile(png) != std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) || raw.parent_path() != shareDirectory ||
      raw.extension() != ".dat" || readFile(raw) != "raw bytes") {
    return ::testing::AssertionFailure() << path << " lists stored files that do not hold their bytes: "
                                         << manifest["files"].dump();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(FaultTest, ScriptedHostFaultsEndAsTheRunEndingsSay) {
  // The shared file must be there, as the file of a real share is.
  const fs::path sharedFile = work / "report 1.pdf";
  std::ofstream(sharedFile) << "%PDF";
  json base = json::parse(readFile(kScenarioDirectory / "mixed-share.scenario.json"));
  base["inputItems"][0]["attachments"][2]["item"]["url"] = URL::fileURLWithPath(sharedFile.string()).absoluteString();
  const ScenarioFault faults[] = {
      {"a text load never delivered",
       {{"/inputItems/0/attachments/0/withhold", true}},
       {"--timeout", "1"},
       3,
       {0, 0},
       false,
       0,
       0},
      {"a data load never delivered",
       {{"/inputItems/1/attachments/0/withhold", true}},
       {"--timeout", "1"},
       3,
       {0, 0},
       false,
       0,
       0},
      {"no context at all", {{"/context", false}}, {}, 0, {0, 0}, false, 0, 0},
      {"the context gone before the link is opened", {{"/contextGone", "beforeOpen"}}, {}, 0, {0, 0}, false, 0, 1},
      {"the context gone before the open completion, the host opening",
       {{"/contextGone", "beforeOpenCompletion"}, {"/hostOpens", true}},
       {},
       0,
       {1, 1},
       false,
       0,
       1},
      {"the context gone before the open completion, the host failing",
       {{"/contextGone", "beforeOpenCompletion"}, {"/hostOpens", false}},
       {},
       0,
       {1, 1},
       true,
       0,
       1},
      {"fifty runs whose open completions come at once", {{"/appearances", 50}}, {}, 0, {50, 50}, false, 50, 50},
      {"fifty runs whose open completions come at once, the host failing",
       {{"/appearances", 50}, {"/hostOpens", false}},
       {},
       0,
       {50, 50},
       true,
       50,
       50},
      {"fifty runs, the context gone before opening",
       {{"/appearances", 50}, {"/contextGone", "beforeOpen"}},
       {},
       0,
       {0, 0},
       false,
       0,
       50},
      // The first open completion takes the context away; runs that hand off after
      // that find none and open nothing.
      {"fifty runs, the context gone in the first open completion",
       {{"/appearances", 50}, {"/contextGone", "beforeOpenCompletion"}, {"/hostOpens", false}},
       {},
       0,
       {1, 50},
       true,
       0,
       50},
  };
  int index = 0;
  for (const ScenarioFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    fs::path dataHome = work / ("data-home-" + std::to_string(index));
    fs::path scenarioFile = work / ("fault-" + std::to_string(index) + ".scenario.json");
    fs::path reportFile = work / ("report-" + std::to_string(index) + ".json");
    ++index;
    json scenario = base;
    for (const auto& [pointer, value] : fault.changes) scenario[json::json_pointer(pointer)] = value;
    std::ofstream(scenarioFile) << scenario.dump();

    std::vector<std::string> argv{testing::installedCommand(), "--scenario", scenarioFile.string(), "--report",
                                  reportFile.string()};
    argv.insert(argv.end(), fault.arguments.begin(), fault.arguments.end());
    CommandResult result = testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", dataHome.string()}}});
    EXPECT_EQ(result.exitStatus, fault.exitStatus) << result.standardError;

    json report = json::parse(readFile(reportFile), nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(report.is_object()) << "no report: " << result.standardError;
    EXPECT_GE(report["hostOpened"].size(), fault.hostOpened.first) << report["hostOpened"];
    EXPECT_LE(report["hostOpened"].size(), fault.hostOpened.second) << report["hostOpened"];
    EXPECT_EQ(report["completions"].size(), fault.completions) << report["completions"];
    for (const json& completion : report["completions"]) {
      EXPECT_EQ(completion, json::parse(R"({"items":null,"mainThread":false})"));
    }
    if (!scenario.value("context", true)) {
      EXPECT_TRUE(report["requests"].empty()) << "nothing is asked of the host without a context";
      EXPECT_FALSE(fs::exists(dataHome / "ZarvoShare"));
    }

    std::multiset<std::string> hostLinks(report["hostOpened"].begin(), report["hostOpened"].end());
    std::multiset<std::string> workspaceLinks(report["workspaceOpened"].begin(), report["workspaceOpened"].end());
    EXPECT_EQ(hostLinks.size(), std::set<std::string>(hostLinks.begin(), hostLinks.end()).size())
        << "each run opens a link of its own";
    if (fault.workspaceAsked) {
      EXPECT_EQ(workspaceLinks, hostLinks) << "the workspace is asked once with each link";
    } else {
      EXPECT_TRUE(workspaceLinks.empty()) << report["workspaceOpened"];
    }
    for (const std::string& link : hostLinks) {
      EXPECT_TRUE(mixedShareManifest(manifestPathOfHandOffLink(link).value_or(""), sharedFile, dataHome / "ZarvoShare"))
          << link;
    }

    std::vector<fs::path> manifests = manifestsIn(dataHome / "ZarvoShare");
    EXPECT_EQ(manifests.size(), fault.manifests);
    for (const fs::path& manifest : manifests) {
      EXPECT_TRUE(mixedShareManifest(manifest, sharedFile, dataHome / "ZarvoShare")) << manifest;
    }
  }
}

}  // namespace
}  // namespace zarvo

namespace zarvo {
namespace {

// The processes of user `uid`, from /proc.
std::vector<int> processesOf(uid_t uid) {
  std::vector<int> processes;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_uid == uid) processes.push_back(std::stoi(name));
  }
  return processes;
}

// Under a limit on processes (ulimit -u), which threads count against, every share ends
// in a status of its own and a line that names what happened, with its report (--json):
// a thread that cannot start is no exception that ends the share unnamed, and a
// manifest it leaves is named. As a user of its own, whose processes are these alone.
TEST(ProcessLimitTest, UnderEveryLimitOfProcessesFrom1To8AShareEndsNamedWithItsReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "a limit on processes binds no root: a user of the test's own needs root";
  for (const char* tool : {"setpriv", "prlimit"}) {
    if (!testing::onPath(tool)) GTEST_SKIP() << tool << " (util-linux) is not installed";
  }
  uid_t user = 61000;
  while (::getpwuid(user) != nullptr || !processesOf(user).empty()) ++user;
  testing::TemporaryDirectory scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const fs::path home = scratch.path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  const fs::path shareDirectory = home / ".local" / "share" / "ZarvoShare";
  // A sanitized build's leak check runs in a thread of its own at the end, which the
  // limit would not let start.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  std::set<fs::path> seen;
  for (int limit = 1; limit <= 8; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " processes");
    // What an earlier run started (its broker) counts against the limit until it ends.
    for (int process : processesOf(user)) EXPECT_TRUE(testing::waitForProcessEnd(process));
    CommandResult result = testing::runCommand(
        {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups", "--",
         "prlimit", "--nproc=" + std::to_string(limit), testing::installedCommand(), "--json", "--opener", "/bin/true",
         "a note", "https://example.com/"},
        {.environment = {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}, {"ASAN_OPTIONS", asanOptions}}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.exitStatus << result.standardError;
    EXPECT_EQ(result.standardError.find("the share failed"), std::string::npos) << result.standardError;
    if (result.exitStatus == 1) {
      EXPECT_TRUE(result.standardError.starts_with("zarvo-share: Nothing was handed off: ") ||
                  result.standardError.find("zarvo-share: Not handed off: ") != std::string::npos)
          << result.standardError;
    }
    json report = json::parse(result.standardOutput, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(report.is_object()) << "the report: " << result.standardOutput;
    for (const fs::path& manifest : manifestsIn(shareDirectory)) {
      if (!seen.insert(manifest).second) continue;
      EXPECT_NE((result.standardOutput + result.standardError).find(manifest.string()), std::string::npos)
          << manifest << " is left unnamed: " << result.standardError;
    }
  }
  for (int process : processesOf(user)) EXPECT_TRUE(testing::waitForProcessEnd(process));
}

}  // namespace
}  // namespace zarvo
