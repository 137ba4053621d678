// The share directory: where it lies for each setting of the per-user data directory,
// that it is created with its parents and found again unchanged, that anything in its
// way makes it none without being touched, and that racing callers all get it. Each
// case runs in a temporary working directory, which shows anything made relative to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "platform/foundation_file_system.h"
#include "shell/share_view_controller.h"
#include "testing/file_fixtures.h"
#include "testing/other_user.h"
#include "testing/process_state_guard.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// The names of everything below `root`, recursively.
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

// Every entry below `root` (not following links), with its owner and mode.
std::map<std::string, std::string> ownersAndModes(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    entries[fs::relative(entry.path(), root).string()] =
        std::to_string(status.st_uid) + " " + std::to_string(status.st_mode);
  }
  return entries;
}

// Every case runs in a working directory of its own, so that a relative place wrongly
// taken for the data directory is made there, shows, and goes with the test.
class ShareDirectoryTest : public ::testing::Test {
 protected:
  void setDataHome(const std::optional<std::string>& value) { environment.set("XDG_DATA_HOME", value); }
  void setHome(const std::optional<std::string>& value) { environment.set("HOME", value); }

  // The directory a call yields, checked to be a file URL of an existing directory.
  static std::optional<fs::path> shareDirectoryPath() {
    std::optional<URL> url = ShareViewController::shareDirectory();
    if (!url) return std::nullopt;
    EXPECT_TRUE(url->isFileURL()) << url->absoluteString();
    EXPECT_TRUE(fs::is_directory(url->path())) << url->path();
    return fs::path(url->path());
  }

  testing::ScopedEnvironment environment;
  testing::TemporaryDirectory scratch;
  fs::path root = scratch.path();
  testing::TemporaryDirectory work;
  testing::WorkingDirectoryGuard inWork{work.path()};
};

TEST_F(ShareDirectoryTest, AnAbsoluteDataHomeIsUsedAndTheDirectoryCreated) {
  setDataHome((root / "data").string());
  setHome((root / "home").string());
  EXPECT_EQ(shareDirectoryPath(), root / "data" / "ZarvoShare");
  EXPECT_EQ(treeOf(root), (std::set<std::string>{"data", "data/ZarvoShare"})) << "nothing else is made";
}

TEST_F(ShareDirectoryTest, ARelativeOrEmptyDataHomeFallsBackToTheHomeDirectory) {
  for (const char* dataHome : {"relative/data", "", "data", "./data"}) {
    SCOPED_TRACE(dataHome);
    setDataHome(std::string(dataHome));
    setHome((root / "home").string());
    EXPECT_EQ(shareDirectoryPath(), root / "home" / ".local" / "share" / "ZarvoShare");
    EXPECT_TRUE(treeOf(work.path()).empty()) << "nothing is made relative to the working directory";
  }
}

TEST_F(ShareDirectoryTest, NoDataHomeUsesTheHomeDirectory) {
  setDataHome(std::nullopt);
  setHome((root / "home").string());
  EXPECT_EQ(shareDirectoryPath(), root / "home" / ".local" / "share" / "ZarvoShare");
}

TEST_F(ShareDirectoryTest, WithoutAnyUserDirectoryThereIsNoneAndNothingIsCreated) {
  bool hadRootShare = fs::exists("/ZarvoShare");
  struct Setting {
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
  };
  for (const Setting& setting : {Setting{std::nullopt, std::nullopt}, Setting{std::nullopt, ""}, Setting{"", ""},
                                 Setting{"relative", std::nullopt}, Setting{"relative", ""},
                                 Setting{std::nullopt, "relative-home"}, Setting{"relative", "relative-home"}}) {
    SCOPED_TRACE(setting.dataHome.value_or("(unset)") + " / " + setting.home.value_or("(unset)"));
    setDataHome(setting.dataHome);
    setHome(setting.home);
    EXPECT_FALSE(ShareViewController::shareDirectory());
  }
  // Neither .local, ZarvoShare, relative nor relative-home: a relative HOME would give
  // relative paths.
  EXPECT_TRUE(treeOf(work.path()).empty()) << "nothing is made relative to the working directory";
  EXPECT_EQ(fs::exists("/ZarvoShare"), hadRootShare);
  EXPECT_TRUE(treeOf(root).empty());
}

TEST_F(ShareDirectoryTest, MissingParentsAreCreated) {
  setDataHome((root / "a" / "b c" / "d").string());
  EXPECT_EQ(shareDirectoryPath(), root / "a" / "b c" / "d" / "ZarvoShare");
}

TEST_F(ShareDirectoryTest, AnExistingDirectoryIsLeftAsItIsAndFoundAgain) {
  setDataHome(root.string());
  fs::create_directories(root / "ZarvoShare");
  std::ofstream(root / "ZarvoShare" / "share-earlier.json") << "{\"version\":1}";
  std::ofstream(root / "ZarvoShare" / "stored.dat") << "bytes";
  std::set<std::string> before = treeOf(root);

  std::optional<URL> first = ShareViewController::shareDirectory();
  std::optional<URL> second = ShareViewController::shareDirectory();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->path(), (root / "ZarvoShare").string());
  EXPECT_EQ(treeOf(root), before);
  EXPECT_EQ(testing::readFile(root / "ZarvoShare" / "share-earlier.json"), "{\"version\":1}");
  EXPECT_EQ(testing::readFile(root / "ZarvoShare" / "stored.dat"), "bytes");
}

TEST_F(ShareDirectoryTest, ADirectoryRemovedMeanwhileIsCreatedAgain) {
  setDataHome(root.string());
  std::optional<URL> first = ShareViewController::shareDirectory();
  ASSERT_TRUE(first);
  fs::remove_all(root / "ZarvoShare");
  std::optional<URL> again = ShareViewController::shareDirectory();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(fs::is_directory(root / "ZarvoShare"));
}

// A directory removed after it was made and before this process holds it (a share
// beside this one that wrote nothing removes what it made) is made again, twice at
// most; one that goes every time gives none.
TEST_F(ShareDirectoryTest, ADirectoryRemovedBeforeItIsHeldIsMadeAgainTwiceAtMost) {
  // Removes the share directory just before it is opened to be held, `times` times.
  class RemovedBeforeTheHold final : public FileSystem {
   public:
    RemovedBeforeTheHold(fs::path directory, int times) : directory_(std::move(directory)), times_(times) {}
    int open(const char* path, int flags, mode_t mode) override {
      if ((flags & O_DIRECTORY) != 0 && path == directory_.native() && removed_ < times_) {
        ++removed_;
        ::rmdir(path);
      }
      return FileSystem::open(path, flags, mode);
    }

   private:
    const fs::path directory_;
    const int times_;
    int removed_ = 0;
  };
  for (int times : {1, 2, 3}) {
    SCOPED_TRACE(times);
    const fs::path data = root / std::to_string(times);
    setDataHome(data.string());
    ScopedFoundationFileSystem removing(std::make_shared<RemovedBeforeTheHold>(data / "ZarvoShare", times));
    std::optional<fs::path> found = shareDirectoryPath();
    EXPECT_EQ(found.has_value(), times < 3);
    EXPECT_EQ(fs::is_directory(data / "ZarvoShare"), times < 3);
  }
}

// Found once, the directory is found again only while it and the data directory are
// still this user's own: each change made between two calls makes the second give none,
// and leaves what it finds as it was.
TEST_F(ShareDirectoryTest, ADirectoryThatIsNoLongerThisUsersOwnGivesNoneTheNextTime) {
  struct Change {
    const char* name;
    bool givesToAnotherUser;  // Needs root, who alone may give a directory away.
    std::function<void(const fs::path& data, const fs::path& aside)> make;
  };
  auto giveAway = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), testing::kOtherUser, testing::kOtherGroup), 0) << path;
  };
  const Change changes[] = {
      {"the data directory made writable by its group", false,
       [](const fs::path& data, const fs::path&) { fs::permissions(data, fs::perms(0770)); }},
      {"the data directory made writable by others", false,
       [](const fs::path& data, const fs::path&) { fs::permissions(data, fs::perms(0707)); }},
      {"the share directory made writable by others", false,
       [](const fs::path& data, const fs::path&) { fs::permissions(data / "ZarvoShare", fs::perms(0777)); }},
      {"a file in the share directory's place", false,
       [](const fs::path& data, const fs::path& aside) {
         fs::rename(data / "ZarvoShare", aside);
         std::ofstream(data / "ZarvoShare") << "in the way";
       }},
      {"another user's directory in the share directory's place", true,
       [&](const fs::path& data, const fs::path& aside) {
         fs::rename(data / "ZarvoShare", aside);
         fs::create_directory(data / "ZarvoShare");
         giveAway(data / "ZarvoShare");
       }},
      {"the data directory a link to another user's directory", true,
       [&](const fs::path& data, const fs::path& aside) {
         fs::create_directories(aside / "ZarvoShare");
         giveAway(aside);
         giveAway(aside / "ZarvoShare");
         fs::rename(data, aside.string() + " (ours)");
         fs::create_directory_symlink(aside, data);
       }},
  };
  const bool asRoot = ::geteuid() == 0;
  std::string skipped;
  int round = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    if (change.givesToAnotherUser && !asRoot) {
      skipped += std::string(skipped.empty() ? "" : "; ") + change.name;
      continue;
    }
    fs::path place = root / ("case-" + std::to_string(round++));
    fs::create_directory(place);
    setDataHome((place / "data").string());
    ASSERT_EQ(shareDirectoryPath(), place / "data" / "ZarvoShare");
    change.make(place / "data", place / "aside");
    std::map<std::string, std::string> before = ownersAndModes(place);
    EXPECT_FALSE(ShareViewController::shareDirectory());
    EXPECT_EQ(ownersAndModes(place), before) << "nothing was made or changed";
  }
  if (!skipped.empty()) GTEST_SKIP() << "only root can give a directory to another user, so not tried: " << skipped;
}

TEST_F(ShareDirectoryTest, AFileInTheWayGivesNoneAndIsNotTouched) {
  setDataHome(root.string());
  std::ofstream(root / "ZarvoShare") << "in the way";
  EXPECT_FALSE(ShareViewController::shareDirectory());
  EXPECT_TRUE(fs::is_regular_file(root / "ZarvoShare"));
  EXPECT_EQ(testing::readFile(root / "ZarvoShare"), "in the way");
}

TEST_F(ShareDirectoryTest, AParentThatCannotHoldTheDirectoryGivesNone) {
  // A regular file where the data directory should be, and /proc, which takes no new
  // directories even from root.
  std::ofstream(root / "file") << "not a directory";
  fs::create_directory_symlink("/proc", root / "proc");
  for (const fs::path& dataHome : {root / "file", root / "file" / "below", root / "proc"}) {
    SCOPED_TRACE(dataHome);
    setDataHome(dataHome.string());
    EXPECT_FALSE(ShareViewController::shareDirectory());
  }
  EXPECT_EQ(testing::readFile(root / "file"), "not a directory");
  EXPECT_FALSE(fs::exists("/proc/ZarvoShare"));
}

TEST_F(ShareDirectoryTest, CallsFromManyThreadsAtOnceAllYieldTheDirectory) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // A fresh, deep place each round, so that the creations of every level race.
    fs::path dataHome = root / ("round-" + std::to_string(round)) / "x" / "y";
    setDataHome(dataHome.string());  // Before any thread starts: the threads only read it.
    std::vector<std::optional<URL>> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        results[t] = ShareViewController::shareDirectory();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::optional<URL>& result : results) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->path(), (dataHome / "ZarvoShare").string());
    }
    EXPECT_TRUE(fs::is_directory(dataHome / "ZarvoShare"));
  }
}

}  // namespace
}  // namespace zarvo
