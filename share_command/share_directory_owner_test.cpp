// Only this user's own directories take a share, through the installed zarvo-share as
// users run it: the ways the command comes to its data and share directories (HOME or
// XDG_DATA_HOME, made or found, as root with a user's HOME as sudo -E gives it, as
// another user) and the wording it gives a refusal. The rule itself, case by case, is
// base/own_directory_test.cpp's. Each ends in exit 1 with one line naming the directory
// and what is wrong with it, the true reason, and leaves every directory as it was:
// nothing made, nothing written, no mode changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/command_runner.h"
#include "testing/other_user.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::kOtherUser;

// Every entry below `root` (not following links), with its owner, mode and kind: what a
// share must leave as it found it.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    entries[it->path().lexically_relative(root).string()] =
        std::to_string(status.st_uid) + " " + std::to_string(status.st_mode);
  }
  return entries;
}

void giveToOtherUser(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

struct Case {
  const char* name;
  // Makes the case below its own directory, and says what the share is run with.
  std::function<std::map<std::string, std::optional<std::string>>(const fs::path& place)> setUp;
  bool asOtherUser;
  const char* says;  // What the line says after "Nothing was handed off: ".
};

TEST(ShareDirectoryOwnerTest, OnlyThisUsersOwnDirectoriesTakeAShare) {
  std::optional<std::string> noOtherUser = testing::whyNoOtherUser();
  testing::TemporaryDirectory scratch;
  // The other user must reach its own cases.
  fs::permissions(scratch.path(), fs::perms(0755));
  const Case cases[] = {
      {"root's world-writable data directory, for another user",
       [](const fs::path& place) {
         fs::create_directory(place / "data");
         fs::permissions(place / "data", fs::perms(0777));
         return std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (place / "data").string()}};
       },
       true, "the data directory {place}/data belongs to user 0, not to this user (user 65534)"},
      {"root with a user's HOME, that has no data directory yet",
       [](const fs::path& place) {
         giveToOtherUser(place);
         return std::map<std::string, std::optional<std::string>>{{"HOME", place.string()},
                                                                  {"XDG_DATA_HOME", std::nullopt}};
       },
       false,
       "the share directory {place}/.local/share/ZarvoShare could not be made: the directory {place} belongs "
       "to user 65534, not to this user (user 0), so nothing is made in it"},
      {"root with a user's data directory, whose share directory leads into root's",
       [](const fs::path& place) {
         fs::create_directories(place / "home" / ".local" / "share");
         fs::create_directory(place / "root-only");
         fs::permissions(place / "root-only", fs::perms(0700));
         std::ofstream(place / "root-only" / "11111111-2222-4333-8444-555555555555.dat") << "root's";
         fs::create_directory_symlink(place / "root-only", place / "home" / ".local" / "share" / "ZarvoShare");
         for (const fs::path& path : {place / "home", place / "home" / ".local", place / "home" / ".local" / "share",
                                      place / "home" / ".local" / "share" / "ZarvoShare"}) {
           giveToOtherUser(path);
         }
         return std::map<std::string, std::optional<std::string>>{{"HOME", (place / "home").string()},
                                                                  {"XDG_DATA_HOME", std::nullopt}};
       },
       false, "the data directory {place}/home/.local/share belongs to user 65534, not to this user (user 0)"},
      {"root with a user's HOME, whose data directory is the user's link into a directory of root's",
       [](const fs::path& place) {
         fs::create_directories(place / "home" / ".local");
         fs::create_directory(place / "roots");
         fs::create_directory_symlink(place / "roots", place / "home" / ".local" / "share");
         for (const fs::path& path : {place / "home", place / "home" / ".local", place / "home" / ".local" / "share"}) {
           giveToOtherUser(path);
         }
         return std::map<std::string, std::optional<std::string>>{{"HOME", (place / "home").string()},
                                                                  {"XDG_DATA_HOME", std::nullopt}};
       },
       false,
       "the data directory {place}/home/.local/share (which is {place}/roots) is reached through the link "
       "{place}/home/.local/share, which belongs to user 65534, neither this user (user 0) nor root"},
      {"root with a user's HOME, whose .local is the user's link into a directory of root's",
       [](const fs::path& place) {
         fs::create_directories(place / "home");
         fs::create_directory(place / "roots");
         fs::create_directory_symlink(place / "roots", place / "home" / ".local");
         for (const fs::path& path : {place / "home", place / "home" / ".local"}) giveToOtherUser(path);
         return std::map<std::string, std::optional<std::string>>{{"HOME", (place / "home").string()},
                                                                  {"XDG_DATA_HOME", std::nullopt}};
       },
       false,
       "the share directory {place}/home/.local/share/ZarvoShare could not be made: the directory "
       "{place}/home/.local (which is {place}/roots) is reached through the link {place}/home/.local, which "
       "belongs to user 65534, neither this user (user 0) nor root"},
      {"a share directory of one's own that the group can write",
       [](const fs::path& place) {
         fs::create_directories(place / "data" / "ZarvoShare");
         fs::permissions(place / "data" / "ZarvoShare", fs::perms(0770));
         return std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (place / "data").string()}};
       },
       false, "the share directory {place}/data/ZarvoShare can be written by group or others (mode 0770)"},
      {"a share directory that is a symbolic-link loop",
       [](const fs::path& place) {
         fs::create_directory(place / "data");
         fs::create_symlink("ZarvoShare", place / "data" / "ZarvoShare");
         return std::map<std::string, std::optional<std::string>>{{"XDG_DATA_HOME", (place / "data").string()}};
       },
       false, "the share directory {place}/data/ZarvoShare cannot be reached: Too many levels of symbolic links"},
      {"a user whose HOME is not there",
       [](const fs::path&) {
         return std::map<std::string, std::optional<std::string>>{{"HOME", "/nonexistent"},
                                                                  {"XDG_DATA_HOME", std::nullopt}};
       },
       true,
       "the share directory /nonexistent/.local/share/ZarvoShare could not be made: the directory / belongs to "
       "user 0, not to this user (user 65534), so nothing is made in it"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path place = scratch.path() / ("case-" + std::to_string(index++));
    fs::create_directory(place);
    fs::permissions(place, fs::perms(0755));
    if (c.asOtherUser && noOtherUser) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << *noOtherUser << "\n";
      continue;
    }
    if (!c.asOtherUser && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": needs root, to give files to another user\n";
      continue;
    }
    auto environment = c.setUp(place);
    std::map<std::string, std::string> before = snapshot(scratch.path());
    std::vector<std::string> argv{testing::installedCommand(), "--opener", "/bin/true", "a note"};
    CommandResult result =
        testing::runCommand(c.asOtherUser ? testing::asOtherUser(argv) : argv, {.environment = environment});
    std::string says = c.says;
    for (std::size_t at; (at = says.find("{place}")) != std::string::npos;) says.replace(at, 7, place.string());
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_EQ(result.standardError, "zarvo-share: Nothing was handed off: " + says + ".\n");
    EXPECT_EQ(snapshot(scratch.path()), before) << "nothing is made, written or changed";
  }
}

// A user database of the test's own: `argv` run in a mount namespace of its own whose
// /etc/passwd and /etc/group are these, which nothing else sees; exit status 90 where
// no such namespace can be made.
CommandResult withUserDatabase(const fs::path& directory, const std::string& passwd, const std::string& group,
                               std::vector<std::string> argv,
                               const std::map<std::string, std::optional<std::string>>& environment) {
  std::ofstream(directory / "passwd") << passwd;
  std::ofstream(directory / "group") << group;
  std::vector<std::string> wrapped{"unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" /etc/group || exit 90\n"
                                   "shift; exec \"$@\"",
                                   (directory / "passwd").string(),
                                   (directory / "group").string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return testing::runCommand(wrapped, {.environment = environment});
}

// A home of 0775 lets nobody else in only where its group is its owner's alone: their
// primary group (Debian's user private groups), naming no other member, and no other
// user's primary group, which the whole user database must show; a user whose primary
// group it is could otherwise move the owner's ~/.local aside. Each refusal says why.
TEST(ShareDirectoryOwnerTest, AHomeItsGroupMayWriteTakesAShareOnlyWhereTheGroupIsTheOwnersAlone) {
  if (std::optional<std::string> why = testing::whyNoOtherUser()) GTEST_SKIP() << *why;
  constexpr gid_t kPrivateGroup = 5000;
  const std::string owner = "nobody:x:65534:5000::/nonexistent:/usr/sbin/nologin\n";
  const std::string root = "root:x:0:0:root:/root:/bin/sh\n";
  const std::string groups = "root:x:0:\nnogroup:x:65534:\n";
  const std::string itsGroup = ": its group 5000 is user 65534's primary group, but ";
  struct GroupCase {
    const char* name;
    std::string passwd;
    std::string group;
    bool unlisted;     // The database cannot be listed (an NSS back end that refuses to).
    const char* says;  // After "...and which is not sticky"; null where the share is taken.
  };
  const GroupCase cases[] = {
      {"the owner's private group", root + owner, groups + "private:x:5000:\n", false, nullptr},
      {"the owner's private group, naming the owner", root + owner, groups + "private:x:5000:nobody\n", false, nullptr},
      {"the primary group of another user too", root + owner + "other:x:5001:5000::/nonexistent:/bin/false\n",
       groups + "private:x:5000:\n", false, "user 5001's too"},
      {"a group naming another member", root + owner + "other:x:5001:5001::/nonexistent:/bin/false\n",
       groups + "private:x:5000:other\n", false, "it names another member too (other)"},
      {"a user database that cannot be listed whole", root + owner, groups + "private:x:5000:\n", true,
       "the user database cannot be listed whole, so no other user is known not to have it as theirs"},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory scratch;
    fs::permissions(scratch.path(), fs::perms(0755));
    const fs::path home = scratch.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kOtherUser, kPrivateGroup), 0);
    fs::permissions(home, fs::perms(0775));
    std::vector<std::string> argv{testing::installedCommand(), "--opener", "/bin/true", "a note"};
    if (c.unlisted) {
      // Into the command alone; a sanitized build's runtime need not be loaded first.
      argv.insert(argv.begin(), {"env", std::string("LD_PRELOAD=") + ZARVO_UNLISTED_USERS_LIBRARY,
                                 "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
    }
    const auto before = snapshot(home);
    CommandResult result = withUserDatabase(scratch.path(), c.passwd, c.group, testing::asOtherUser(argv),
                                            {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}});
    if (result.exitStatus == 90) GTEST_SKIP() << "no private mount namespace here: " << result.standardError;
    if (!c.says) {
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
      EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "ZarvoShare"));
      continue;
    }
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_EQ(result.standardError,
              "zarvo-share: Nothing was handed off: the share directory " + home.string() +
                  "/.local/share/ZarvoShare could not be made: the directory " + home.string() +
                  " can be written by group or others (mode 0775) and is not sticky, so nothing is made in it" +
                  itsGroup + c.says + ".\n");
    EXPECT_EQ(snapshot(home), before) << "nothing is made";
  }
}

// The same commands take a share where the directories are the user's own: the
// refusals above are the rule's, not the test's way of running.
TEST(ShareDirectoryOwnerTest, AUsersOwnDataDirectoryTakesTheShare) {
  if (std::optional<std::string> why = testing::whyNoOtherUser()) GTEST_SKIP() << *why;
  // A home of 0775 is taken too where its group is the owner's alone: above.
  for (fs::perms homeMode : {fs::perms(0755)}) {
    SCOPED_TRACE(static_cast<int>(homeMode));
    testing::TemporaryDirectory scratch;
    fs::permissions(scratch.path(), fs::perms(0755));
    fs::path home = scratch.path() / "home";
    fs::create_directory(home);
    giveToOtherUser(home);
    fs::permissions(home, homeMode);
    CommandResult result =
        testing::runCommand(testing::asOtherUser({testing::installedCommand(), "--opener", "/bin/true", "a note"}),
                            {.environment = {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    for (const fs::path& made :
         {home / ".local", home / ".local" / "share", home / ".local" / "share" / "ZarvoShare"}) {
      struct stat status {};
      ASSERT_EQ(::stat(made.c_str(), &status), 0) << made;
      EXPECT_EQ(status.st_uid, kOtherUser) << made;
      EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
  }
}

}  // namespace
}  // namespace zarvo
