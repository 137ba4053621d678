// zarvo-share --files-from, run as a file manager runs it: lists from a file and from a
// pipe reach the receiver whole, odd names and 100,000 paths included, and a malformed
// list is refused with nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/file_descriptor.h"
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
using namespace std::string_literals;
using nlohmann::json;
using testing::CommandResult;

class FileListCommandTest : public ::testing::Test {
 protected:
  FileListCommandTest() : work(home.dataHome() / "work") {
    fs::create_directories(work);
    // The opener keeps the link it is given, as a handler would.
    std::ofstream(work / "opener") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (work / "links").string() << "'\n";
    fs::permissions(work / "opener", fs::perms::owner_all);
  }

  CommandResult share(std::vector<std::string> arguments, std::string standardInput = "") {
    std::vector<std::string> argv{testing::installedCommand(), "--opener", (work / "opener").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}},
                                      .standardInput = std::move(standardInput)});
  }

  // What the receiver takes from the one link that went out: zarvo-receive --json.
  json received() {
    std::ifstream log(work / "links");
    std::string link;
    std::getline(log, link);
    std::string manifest = manifestPathOfHandOffLink(link).value_or("");
    CommandResult result = testing::runCommand({testing::installedProgram("bin/zarvo-receive"), "--json", manifest},
                                               {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.exitStatus == 0 ? json::parse(result.standardOutput) : json();
  }

  // Files of the given names in `work`, and the list of their paths.
  std::pair<std::vector<std::string>, std::string> filesNamed(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    std::string list;
    for (const std::string& name : names) {
      std::ofstream(work / name) << name;
      paths.push_back((work / name).string());
      list += paths.back() + '\0';
    }
    return {paths, list};
  }

  testing::TemporaryDataHome home;
  fs::path work;
};

TEST_F(FileListCommandTest, ListsReachTheReceiverWholeOrAreRefusedNamingTheItem) {
  auto [oddPaths, oddList] = filesNamed(testing::kOddFileNames);
  std::ofstream(work / "odd.list") << oddList;
  fs::create_directory(work / "folder");
  const std::string missing = (work / "missing").string();
  const std::string plain = (work / "plain").string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string standardInput;
    int status;
    std::vector<std::string> files;  // Received, for status 0.
    std::string refusal;             // Standard error, otherwise.
  };
  const Case cases[] = {
      {"from a file", {"--files-from", (work / "odd.list").string()}, "", 0, oddPaths, ""},
      {"from a pipe", {"--files-from", "-"}, oddList, 0, oddPaths, ""},
      {"a folder, among other items",
       {"--file", oddPaths[0], "--files-from", "-", "--text", "t", "--files-from", (work / "odd.list").string()},
       (work / "folder").string() + '\0',
       0,
       [&] {
         std::vector<std::string> files{oddPaths[0], (work / "folder").string()};
         files.insert(files.end(), oddPaths.begin(), oddPaths.end());
         return files;
       }(),
       ""},
      {"an empty name",
       {"--files-from", "-"},
       oddPaths[0] + '\0' + '\0',
       2,
       {},
       "zarvo-share: --files-from -: item 2 at byte " + std::to_string(oddPaths[0].size() + 1) +
           " is empty, and names no file\n"},
      {"no final NUL",
       {"--files-from", "-"},
       oddPaths[0] + '\0' + plain,
       2,
       {},
       "zarvo-share: --files-from -: item 2 at byte " + std::to_string(oddPaths[0].size() + 1) + " (" + plain +
           ") does not end in a NUL byte: the list must end in one, as find -print0 ends it\n"},
      {"a line break for a NUL",
       {"--files-from", "-"},
       oddPaths[0] + "\n",
       2,
       {},
       "zarvo-share: --files-from -: item 1 at byte 0 (\"" + oddPaths[0] +
           "\\n\") does not end in a NUL byte: the list must end in one, as find -print0 ends it\n"},
      {"not UTF-8",
       {"--files-from", "-"},
       oddPaths[0] + '\0' + (work / "caf\xe9").string() + '\0',
       2,
       {},
       "zarvo-share: --files-from -: item 2 at byte " + std::to_string(oddPaths[0].size() + 1) + " (\"" +
           (work / "caf\\xe9").string() + "\") is not valid UTF-8, which a share cannot carry\n"},
      {"a missing file, refused as --files refuses it",
       {"--files-from", "-"},
       oddPaths[0] + '\0' + missing + '\0',
       2,
       {},
       "zarvo-share: " + missing + ": No such file or directory\n"},
      {"an empty list",
       {"--files-from", "-"},
       "",
       2,
       {},
       "zarvo-share: --files-from -: lists no file, and nothing else is shared\n"},
      {"a list that is not there",
       {"--files-from", missing},
       "",
       2,
       {},
       "zarvo-share: --files-from " + missing + ": No such file or directory\n"},
      {"standard input twice",
       {"--files-from", "-", "--data", "public.data=-"},
       oddList,
       2,
       {},
       "zarvo-share: --files-from -: standard input can be read only once, and --data public.data=- reads it too "
       "(see --help)\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    fs::remove(work / "links");
    std::set<std::string> before = home.shareDirectoryEntries();
    CommandResult result = share(row.arguments, row.standardInput);
    ASSERT_EQ(result.exitStatus, row.status) << result.standardError;
    if (row.status == 0) {
      EXPECT_EQ(received()["files"], json(row.files));
    } else {
      EXPECT_EQ(result.standardError, row.refusal);
      EXPECT_FALSE(fs::exists(work / "links")) << "nothing was handed off";
      EXPECT_EQ(home.shareDirectoryEntries(), before) << "nothing was written";
    }
  }
}

// A list whose writer never ends it is given up at the time-out, with nothing written.
TEST_F(FileListCommandTest, AListThatNeverEndsEndsAtTheTimeOut) {
  const fs::path fifo = work / "list";
  ASSERT_TRUE(testing::makeFifo(fifo));
  // A writer that stays, and writes no more.
  testing::FifoRelease writer(fifo, 0);
  CommandResult result = share({"--timeout", "0.5", "--files-from", fifo.string()});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.standardError, "zarvo-share: reading --files-from " + fifo.string() +
                                      " did not finish within 0.5 s; nothing was handed off\n");
  EXPECT_FALSE(fs::exists(work / "links"));
}

// A selection far past what arguments can carry (about 2 MiB) is shared whole.
TEST_F(FileListCommandTest, AHundredThousandPathsAreSharedWhole) {
  constexpr int kPaths = 100'000;
  // In memory where there is a tmpfs: making and removing a hundred thousand files on a
  // disk, through its journal, was most of what the test cost on a busy machine.
  std::optional<testing::TemporaryDirectory> many;
  if (fs::is_directory("/dev/shm")) {
    many.emplace("/dev/shm");
  } else {
    many.emplace();
  }
  std::vector<std::string> paths;
  std::string list;
  for (int i = 0; i < kPaths; ++i) {
    paths.push_back((many->path() / ("a file with a long name, number " + std::to_string(i))).string());
    // Empty: the path is what is shared, and an empty file takes no block to make or free.
    FileDescriptor made(::open(paths.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(made.valid()) << paths.back();
    list += paths.back() + '\0';
  }
  ASSERT_GT(list.size(), std::size_t{4} << 20);
  CommandResult result = share({"--files-from", "-"}, list);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(received()["files"], json(paths));
}

}  // namespace
}  // namespace zarvo
