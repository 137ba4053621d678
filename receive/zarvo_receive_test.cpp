// The installed zarvo-receive run as the desktop or a user runs it: a share printed as
// a line or as JSON, given to a program, consumed; the exit statuses and one-line
// errors; a sweep. The registration with the desktop is in handler_registration_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "testing/share_directory_fixture.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class ZarvoReceiveTest : public testing::ShareDirectoryFixture {
 protected:
  CommandResult receive(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), testing::installedProgram("bin/zarvo-receive"));
    return testing::runCommand(arguments, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  }

  // A script that saves its standard input to `stdin.json` and exits with `status`.
  fs::path writeProgram(int status) const {
    fs::path script = outside / ("program-" + std::to_string(status));
    std::ofstream(script) << "#!/bin/sh\ncat > '" << (outside / "stdin.json").string() << "'\necho from the program\nexit "
                          << status << "\n";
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

  fs::path userFile, copy, manifest;
};

TEST_F(ZarvoReceiveTest, AShareIsPrintedAsOneLineOrAsJSON) {
  std::string link = writeShare();
  CommandResult line = receive({link});
  ASSERT_EQ(line.exitStatus, 0) << line.standardError;
  EXPECT_EQ(line.standardOutput,
            "Received 2 files (1 stored copy), 2 texts and 1 link: " + manifest.string() + "\n");
  EXPECT_EQ(line.standardError, "");

  CommandResult printed = receive({"--json", link});
  ASSERT_EQ(printed.exitStatus, 0) << printed.standardError;
  EXPECT_EQ(lineCount(printed.standardOutput), 1u) << "one line: " << printed.standardOutput;
  EXPECT_EQ(json::parse(printed.standardOutput), expectedJSON());
  EXPECT_TRUE(fs::exists(manifest) && fs::exists(copy)) << "kept without --consume";
}

TEST_F(ZarvoReceiveTest, ConsumeRemovesTheShareOnlyOnceItWasTaken) {
  std::string link = writeShare();
  // Standard output that cannot be written, full or closed: the share was not taken,
  // so it stays.
  for (const char* redirection : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(redirection);
    CommandResult lost = testing::runCommand(
        {"sh", "-c", std::string("exec \"$0\" --json --consume \"$1\" ") + redirection,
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
  for (const std::vector<std::string>& output : {std::vector<std::string>{"--json", "--consume"},
                                                 std::vector<std::string>{"--exec", "cat", "--consume"}}) {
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
  const Case cases[] = {
      {"a link that is not a hand-off link", {"https://example.com"}, {{"XDG_DATA_HOME", data}}, 2,
       "zarvo-receive: link https://example.com: has the scheme https, not \"zarvo\"\n"},
      {"a manifest elsewhere", {"--json", linkTo(writeManifestIn(outside, manifestBytes({}, {}, {})))},
       {{"XDG_DATA_HOME", data}}, 2, "not in the share directory"},
      {"a program that would run on a refused link", {"--exec", "touch", "zarvo://share?manifest=/x"},
       {{"XDG_DATA_HOME", data}}, 2, "is not named share-<UUID>.json"},
      {"no place for a share directory", {link}, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, 1,
       "neither XDG_DATA_HOME nor HOME"},
      {"no link", {}, {{"XDG_DATA_HOME", data}}, 1, "a LINK to receive is required"},
      {"an unknown option", {"--bogus", link}, {{"XDG_DATA_HOME", data}}, 1, "--bogus"},
      {"--json with --exec", {"--json", "--exec", "cat", link}, {{"XDG_DATA_HOME", data}}, 1, "only one of them"},
      {"--sweep with a link", {"--sweep", "1", link}, {{"XDG_DATA_HOME", data}}, 1, "cannot be combined"},
      {"--sweep of a negative age", {"--sweep", "-1"}, {{"XDG_DATA_HOME", data}}, 1, "from 0 to 36525"},
      {"--sweep of no number", {"--sweep", "soon"}, {{"XDG_DATA_HOME", data}}, 1, "--sweep"},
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
  EXPECT_TRUE(fs::exists(manifest) && fs::exists(copy)) << "nothing was removed";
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
    EXPECT_EQ(result.exitStatus, 1);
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
      {"a reader that went away",
       "mkfifo \"$OUT\" && exec 3<>\"$OUT\" 4>\"$OUT\" 3<&- && exec \"$0\" \"$@\" >&4 4>&-"},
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
  fs::path manyTexts = writeManifest("{\"version\":1,\"files\":[\"" + listedCopy.string() + "\"],\"text\":[" +
                                     repeated("\"\"", 5'000'000) + "],\"urls\":[]}");
  fs::path manyFiles =
      writeManifest("{\"version\":1,\"files\":[" + repeated("\"/\"", 2'500'000) + "],\"text\":[],\"urls\":[]}");
  // Larger than the limit itself: its bytes cannot be read. Sparse, so it costs no disk.
  fs::path huge = writeManifest("");
  fs::resize_file(huge, 150'000'000);
  const auto before = snapshot();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"millions of empty texts", {"--json", "--consume", linkTo(manyTexts)},
       "not enough memory to read the manifest " + manyTexts.string() + " ("},
      {"millions of files", {linkTo(manyFiles)}, "not enough memory to read the manifest " + manyFiles.string() + " ("},
      {"more bytes than memory", {"--exec", "true", "--consume", linkTo(huge)},
       "not enough memory to read the manifest " + huge.string() + " (150000000 bytes)\n"},
      // Whichever of the large manifests it reads first, in the directory's order.
      {"a sweep that cannot read what a young share lists", {"--sweep", "1"},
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

}  // namespace
}  // namespace zarvo
