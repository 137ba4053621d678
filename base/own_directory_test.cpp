// The ownership rule on real directories, links and modes: which directories are this
// user's own, where the user may make one, and the one sentence each refusal is. Cases
// with another owner chown to nobody and need root; the group database's part, which
// needs a user database of the test's own, is share_command/'s, run in a namespace.
#include "base/own_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/other_user.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::kOtherGroup;
using testing::kOtherUser;

// Changes the owner of a link itself, not of what it leads to, so it serves for links as well as
// directories. The assertion leaves only this helper when it fails: the case goes on and then
// fails on its own expectations.
void giveToOtherUser(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

// The mode is set in a second step because the umask takes bits away from what a directory is
// created with; 0777 would come out as 0755 under umask 022. Only the last directory of `path`
// gets `mode`: those made on the way keep what the umask left them.
void makeDirectory(const fs::path& path, unsigned mode) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms(mode));
}

// The link `place`/theirs to `target`, given to the other user.
void makeTheirLink(const fs::path& place, const fs::path& target) {
  // A relative `target` is stored as given and resolved from `place`, where the link lies, not
  // from the working directory.
  fs::create_directory_symlink(target, place / "theirs");
  giveToOtherUser(place / "theirs");
}

// How a refusal names an owner who is neither this user nor root.
const std::string kNeitherThisUserNorRoot = "belongs to user 65534, neither this user (user SELF) nor root";

// A check of the rule on one path, made below `place`.
struct Case {
  const char* name;
  bool needsRoot;  // To give something to another user.
  // Makes the case below `place`; the path to ask about, relative to `place`.
  std::function<std::string(const fs::path& place)> setUp;
  // Null and "" differ: where directories are to be made in the path, "" marks a path that is
  // taken, and its text is compared with nothing.
  const char* resolvesTo;  // Below `place`, when it is taken; null when it is refused.
  // Compared whole, once `expected` has filled in {place} and SELF.
  std::string message;     // The error's message, where refused.
  int errorNumber;
};

// Each case in a directory of its own, 0755 and root's (or this user's), in a scratch
// directory that is too: the way down to every case is safe.
class OwnDirectoryTest : public ::testing::Test {
 protected:
  // Set outright, whatever mode the directory was made with: a write bit for others here would
  // show up as an unsafe way above the cases and hide the reason each one is about.
  void SetUp() override { fs::permissions(scratch_.path(), fs::perms(0755)); }

  fs::path placeFor(int index) const {
    fs::path place = scratch_.path() / ("case-" + std::to_string(index));
    makeDirectory(place, 0755);
    return place;
  }

  // Each case set up in a place of its own, then `check(c, place, asked)`.
  template <std::size_t N, typename Check>
  void runCases(const Case (&cases)[N], Check check) {
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The index moves on for a skipped case too, so a case has the same directory name whether
      // or not the test runs as root.
      const fs::path place = placeFor(index++);
      // Skips this one case and goes on. GTEST_SKIP would return from the function and drop the
      // cases after it, which may need no root.
      if (c.needsRoot && ::geteuid() != 0) {
        std::cout << "[  SKIPPED ] " << c.name << ": needs root, to give files to another user\n";
        continue;
      }
      // `setUp` runs first, as its result is part of an argument. An absolute result replaces
      // `place` altogether: `place / "/tmp"` is "/tmp", which is how a case asks about a directory
      // outside the scratch one. An ASSERT that fails in `check` returns from `check` alone, so
      // the next case still runs.
      check(c, place, place / c.setUp(place));
    }
  }

  // `message` with {place} and SELF (this user's id) filled in.
  static std::string expected(const fs::path& place, std::string text) {
    // Replaces one occurrence a turn until none is left, since a message may name two paths, as
    // "{place}/link (which is {place}/real)" does. The 7 is the length of "{place}", as the 4
    // below is that of "SELF".
    for (std::size_t found; (found = text.find("{place}")) != std::string::npos;)
      text.replace(found, 7, place.string());
    for (std::size_t found; (found = text.find("SELF")) != std::string::npos;)
      text.replace(found, 4, std::to_string(::geteuid()));
    return text;
  }

  // The framework builds a new fixture object for each test, so case-0 of one test is not the
  // case-0 of another.
  testing::TemporaryDirectory scratch_;
};

// The cases taken come first, then refusals for the directory itself and paths that do not
// resolve, then unsafe directories above it, and last the links on the way. Each refused case has
// one thing wrong where it can, so that the exact message shows which check found it.
TEST_F(OwnDirectoryTest, ResolvesOnlyADirectoryOfThisUsersOwnReachedSafely) {
  const Case cases[] = {
      {"a directory of one's own, 0700", false,
       [](const fs::path& place) {
         makeDirectory(place / "data", 0700);
         return "data";
       },
       "data", "", 0},
      {"a directory of one's own, 0755", false,
       [](const fs::path& place) {
         makeDirectory(place / "data", 0755);
         return "data";
       },
       "data", "", 0},
      {"a directory of one's own in a sticky directory others can write", false,
       [](const fs::path& place) {
         makeDirectory(place / "public", 01777);
         // Only "data" gets 0700 here; "public" exists already and keeps its 01777.
         makeDirectory(place / "public" / "data", 0700);
         return "public/data";
       },
       "public/data", "", 0},
      {"one's own link to one's own directory, resolved", false,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0700);
         fs::create_directory_symlink("real", place / "link");
         return "link";
       },
       "real", "", 0},
      {"a path through '..' and '.'", false,
       [](const fs::path& place) {
         // The path asked about goes into "a", back out to `place` and into "a" again; the result
         // must hold none of these steps.
         makeDirectory(place / "a" / "data", 0700);
         return "a/./../a/data";
       },
       "a/data", "", 0},
      {"another user's world-writable directory", true,
       [](const fs::path& place) {
         // Wrong in two ways at once, its owner and its mode: the message expected is the one
         // about the owner, so this case also fixes which of the two is reported.
         makeDirectory(place / "data", 0777);
         giveToOtherUser(place / "data");
         return "data";
       },
       nullptr, "the directory {place}/data belongs to user 65534, not to this user (user SELF)", EPERM},
      {"another user's directory, 0700", true,
       [](const fs::path& place) {
         makeDirectory(place / "data", 0700);
         giveToOtherUser(place / "data");
         return "data";
       },
       nullptr, "the directory {place}/data belongs to user 65534, not to this user (user SELF)", EPERM},
      {"one's own directory that others can write", false,
       [](const fs::path& place) {
         makeDirectory(place / "data", 0777);
         return "data";
       },
       nullptr, "the directory {place}/data can be written by group or others (mode 0777)", EPERM},
      {"one's own directory that the group can write", false,
       [](const fs::path& place) {
         // The allowance for a private group is for the directories above; the directory itself is
         // refused for a group write bit whatever its group is.
         makeDirectory(place / "data", 0770);
         return "data";
       },
       nullptr, "the directory {place}/data can be written by group or others (mode 0770)", EPERM},
      {"one's own sticky directory that others can write", false,
       [](const fs::path& place) {
         // The sticky bit keeps others from renaming or removing what is there, but not from
         // adding files of their own, so it excuses a directory on the way and not the directory
         // itself.
         makeDirectory(place / "data", 01777);
         return "data";
       },
       nullptr, "the directory {place}/data can be written by group or others (mode 1777)", EPERM},
      {"a link to a directory that others can write, naming where it leads", false,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0777);
         fs::create_directory_symlink("real", place / "link");
         return "link";
       },
       nullptr, "the directory {place}/link (which is {place}/real) can be written by group or others (mode 0777)",
       EPERM},
      {"a regular file", false,
       [](const fs::path& place) {
         std::ofstream(place / "data") << "in the way";
         return "data";
       },
       nullptr, "the directory {place}/data is not a directory", ENOTDIR},
      {"a FIFO", false,
       [](const fs::path& place) {
         ::mkfifo((place / "data").c_str(), 0600);
         // Opening a FIFO to read waits for a writer, so a check that opened the path instead of
         // looking at its status could hang here.
         return "data";
       },
       nullptr, "the directory {place}/data is not a directory", ENOTDIR},
      {"a symbolic-link loop", false,
       [](const fs::path& place) {
         // The link names itself, so following it never ends and the system gives up with ELOOP.
         fs::create_symlink("data", place / "data");
         return "data";
       },
       nullptr, "the directory {place}/data: Too many levels of symbolic links", ELOOP},
      {"a path that is not there", false, [](const fs::path&) { return "missing"; }, nullptr,
       "the directory {place}/missing: No such file or directory", ENOENT},
      {"a directory of one's own in a directory others can write, not sticky", false,
       [](const fs::path& place) {
         // "public" is made on the way to "data" and opened to others only afterwards; the 0700 is
         // for "data" alone, which passes by itself.
         makeDirectory(place / "public" / "data", 0700);
         fs::permissions(place / "public", fs::perms(0777));
         return "public/data";
       },
       nullptr,
       "the directory {place}/public/data lies in {place}/public, which group or others can write (mode 0777) and "
       "which is not sticky",
       EPERM},
      {"a directory of one's own in one that a group of others can write, not sticky", true,
       [](const fs::path& place) {
         makeDirectory(place / "group" / "data", 0700);
         // Root stays the owner, so the group's write bit is all that is wrong. EXPECT and not
         // ASSERT, because a failed ASSERT returns without a value, which a function that returns
         // one cannot do.
         EXPECT_EQ(::chown((place / "group").c_str(), 0, kOtherGroup), 0);
         fs::permissions(place / "group", fs::perms(0775));
         return "group/data";
       },
       nullptr,
       "the directory {place}/group/data lies in {place}/group, which group or others can write (mode 0775) and "
       "which is not sticky",
       EPERM},
      {"a directory of one's own in another user's sticky directory", true,
       [](const fs::path& place) {
         // Sticky does not help where the directory is another user's: the owner of a sticky
         // directory may still rename or remove anything in it.
         makeDirectory(place / "theirs" / "data", 0700);
         giveToOtherUser(place / "theirs");
         fs::permissions(place / "theirs", fs::perms(01777));
         return "theirs/data";
       },
       nullptr, "the directory {place}/theirs/data lies in {place}/theirs, which " + kNeitherThisUserNorRoot, EPERM},
      {"a directory of one's own two levels below another user's", true,
       [](const fs::path& place) {
         makeDirectory(place / "theirs" / "mine" / "data", 0700);
         // Set outright, so that no umask can leave the nearer directory writable by the group. It
         // passes, and the walk has to go on past it to find "theirs".
         fs::permissions(place / "theirs" / "mine", fs::perms(0755));
         giveToOtherUser(place / "theirs");
         return "theirs/mine/data";
       },
       nullptr, "the directory {place}/theirs/mine/data lies in {place}/theirs, which " + kNeitherThisUserNorRoot,
       EPERM},
      {"another user's link to one's own directory", true,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0700);
         // The directory reached is in order and so is every directory above it; the link's owner
         // alone is wrong, and could point it elsewhere at any time.
         makeTheirLink(place, "real");
         return "theirs";
       },
       nullptr,
       "the directory {place}/theirs (which is {place}/real) is reached through the link {place}/theirs, which " +
           kNeitherThisUserNorRoot,
       EPERM},
      {"one's own link to another user's link", true,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0700);
         makeTheirLink(place, place / "real");
         // The chain is mine, theirs, real. Its first link and its end both pass, so the refusal
         // shows that each link is looked at in turn and not just the one that was asked about.
         fs::create_directory_symlink(place / "theirs", place / "mine");
         return "mine";
       },
       nullptr,
       "the directory {place}/mine (which is {place}/real) is reached through the link {place}/theirs, which " +
           kNeitherThisUserNorRoot,
       EPERM},
      {"another user's link in the middle of the path", true,
       [](const fs::path& place) {
         makeDirectory(place / "real" / "data", 0700);
         makeTheirLink(place, "real");
         // The last component is a real directory, so looking only at that one for a link would
         // find nothing wrong.
         return "theirs/data";
       },
       nullptr,
       "the directory {place}/theirs/data (which is {place}/real/data) is reached through the link {place}/theirs, which " +
           kNeitherThisUserNorRoot,
       EPERM},
      {"another user's link found inside one's own link's target", true,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0700);
         makeTheirLink(place, "real");
         makeDirectory(place / "dir", 0755);
         // The target is resolved from "dir", where the link lies: dir/mine leads to dir/../theirs
         // and so to "real". Another user's link thus turns up in the text of a link, though the
         // path as given does not name it.
         fs::create_directory_symlink("../theirs", place / "dir" / "mine");
         return "dir/mine";
       },
       nullptr,
       "the directory {place}/dir/mine (which is {place}/real) is reached through the link {place}/theirs, which " +
           kNeitherThisUserNorRoot,
       EPERM},
  };
  runCases(cases, [&](const Case& c, const fs::path& place, const fs::path& asked) {
    std::expected<std::string, Error> own = resolveOwnDirectory(asked, "the directory " + asked.string());
    if (c.resolvesTo) {
      // What is streamed after an assertion is evaluated only when it fails, so `error()` is read
      // here only where there is an error, and `*own` below only where there is a value.
      ASSERT_TRUE(own) << own.error().message();
      // Compares with the scratch path as it stands, so that path must itself hold no symbolic
      // link: a resolved path would differ from it in every case taken.
      EXPECT_EQ(*own, (place / c.resolvesTo).string());
      return;
    }
    ASSERT_FALSE(own) << *own;
    EXPECT_EQ(own.error().message(), expected(place, c.message));
    EXPECT_EQ(own.error().errorNumber(), c.errorNumber);
    EXPECT_FALSE(own.error().isRefusal()) << "the caller decides that it is a refusal";
  });
}

// The same kinds of owner, mode and way as above, asked of the parent of a directory still to be
// made. The answers differ for sticky directories, which may be taken here.
TEST_F(OwnDirectoryTest, MakesDirectoriesOnlyWhereTheyStayThisUsers) {
  const Case cases[] = {
      {"a directory of one's own", false,
       [](const fs::path& place) {
         makeDirectory(place / "home", 0700);
         return "home";
       },
       "", "", 0},
      {"a directory of one's own that others can write, sticky", false,
       [](const fs::path& place) {
         // The mode that `resolveOwnDirectory` refuses for a directory of one's own is taken here:
         // in a sticky directory nobody else can move aside what this user makes.
         makeDirectory(place / "tmp", 01777);
         return "tmp";
       },
       "", "", 0},
      {"root's sticky directory that others can write, as /tmp is", false, [](const fs::path&) { return "/tmp"; }, "",
       "", 0},
      {"one's own directory that others can write, not sticky", false,
       [](const fs::path& place) {
         makeDirectory(place / "home", 0777);
         return "home";
       },
       nullptr,
       "the directory {place}/home can be written by group or others (mode 0777) and is not sticky, so "
       "nothing is made in it",
       EPERM},
      {"one's own directory that a group of others can write, not sticky", true,
       [](const fs::path& place) {
         makeDirectory(place / "home", 0775);
         // The owner stays this user and only the group changes, so the refusal is for the group's
         // write bit.
         EXPECT_EQ(::chown((place / "home").c_str(), ::geteuid(), kOtherGroup), 0);
         return "home";
       },
       nullptr,
       "the directory {place}/home can be written by group or others (mode 0775) and is not sticky, so "
       "nothing is made in it",
       EPERM},
      {"another user's directory", true,
       [](const fs::path& place) {
         makeDirectory(place / "home", 0755);
         giveToOtherUser(place / "home");
         return "home";
       },
       nullptr,
       "the directory {place}/home belongs to user 65534, not to this user (user SELF), so nothing is made in it",
       EPERM},
      {"another user's sticky directory", true,
       [](const fs::path& place) {
         // With the mode of /tmp but an owner who is neither this user nor root, so being sticky
         // is not enough.
         makeDirectory(place / "home", 01777);
         giveToOtherUser(place / "home");
         return "home";
       },
       nullptr,
       "the directory {place}/home belongs to user 65534, not to this user (user SELF), so nothing is made in it",
       EPERM},
      {"one's own directory below another user's", true,
       [](const fs::path& place) {
         makeDirectory(place / "theirs" / "home", 0700);
         // Leaves the owner as the only thing wrong with "theirs", which the umask could otherwise
         // have left writable by its group.
         fs::permissions(place / "theirs", fs::perms(0755));
         giveToOtherUser(place / "theirs");
         return "theirs/home";
       },
       nullptr, "the directory {place}/theirs/home lies in {place}/theirs, which " + kNeitherThisUserNorRoot, EPERM},
      {"another user's link to one's own directory", true,
       [](const fs::path& place) {
         makeDirectory(place / "real", 0700);
         makeTheirLink(place, "real");
         return "theirs";
       },
       nullptr,
       "the directory {place}/theirs (which is {place}/real) is reached through the link {place}/theirs, which " +
           kNeitherThisUserNorRoot,
       EPERM},
      {"a regular file", false,
       [](const fs::path& place) {
         std::ofstream(place / "home") << "in the way";
         return "home";
       },
       nullptr, "the directory {place}/home is not a directory", ENOTDIR},
      {"a path that is not there", false, [](const fs::path&) { return "missing"; }, nullptr,
       "the directory {place}/missing: No such file or directory", ENOENT},
  };
  runCases(cases, [&](const Case& c, const fs::path& place, const fs::path& asked) {
    std::expected<void, Error> may = checkMayMakeDirectoryIn(asked, "the directory " + asked.string());
    // Tests the pointer, not the text: the "" of a case that is taken is not null.
    if (c.resolvesTo) {
      EXPECT_TRUE(may) << may.error().message();
      return;
    }
    ASSERT_FALSE(may);
    EXPECT_EQ(may.error().message(), expected(place, c.message));
    EXPECT_EQ(may.error().errorNumber(), c.errorNumber);
  });
}

// While the ways are remembered, a path checked once is not walked again while it leads
// to the same directory; the directory itself is looked at on every call, and a
// directory put in its place is walked afresh. Once the last rememberer goes, every way
// is walked again.
TEST_F(OwnDirectoryTest, RemembersAWayFoundSafeOnlyForTheDirectoryItLedTo) {
  struct WayCase {
    const char* name;
    // Runs between two checks of the same path, so the second answer shows what was remembered and
    // what was looked at again.
    std::function<void(const fs::path& place)> change;  // After the first check.
    std::string message;                                // What the second check says; empty: it takes the directory.
  };
  // What a full walk says once `place` is 0777; it serves the case that is walked again and the
  // check after the scope.
  const std::string unsafeAbove =
      "the directory {place}/own lies in {place}, which group or others can write (mode 0777) "
      "and which is not sticky";
  const WayCase cases[] = {
      {"the way above made unsafe: not walked again",
       [](const fs::path& place) { fs::permissions(place, fs::perms(0777)); }, ""},
      {"the directory itself made writable by others: seen",
       [](const fs::path& place) { fs::permissions(place / "own", fs::perms(0777)); },
       "the directory {place}/own can be written by group or others (mode 0777)"},
      {"another directory in its place, the way unsafe: walked again",
       [](const fs::path& place) {
         // Another directory's inode (one removed and made again may get the same).
         makeDirectory(place / "other", 0700);
         // The way is made unsafe so that a new walk can be told from a remembered one: the new
         // directory is itself in order, and only a walk refuses it.
         fs::permissions(place, fs::perms(0777));
         // The first directory is kept under another name, so its inode stays in use while the
         // same path comes to lead to a different one.
         fs::rename(place / "own", place / "old");
         fs::rename(place / "other", place / "own");
       },
       unsafeAbove},
  };
  int index = 0;
  std::vector<fs::path> remembered;
  {
    // Lives for the inner block only; the loop after the block depends on its being gone.
    RememberSafeWays ways;
    for (const WayCase& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path place = placeFor(index++);
      makeDirectory(place / "own", 0700);
      const std::string shownAs = "the directory " + (place / "own").string();
      // Walks the way while it is still safe, which is what there is to remember for the second
      // check.
      std::expected<std::string, Error> first = resolveOwnDirectory(place / "own", shownAs);
      ASSERT_TRUE(first) << first.error().message();
      c.change(place);
      std::expected<std::string, Error> second = resolveOwnDirectory(place / "own", shownAs);
      // The parent, checked for making a directory in, shares what was found of its way.
      std::expected<void, Error> mayMake = checkMayMakeDirectoryIn(place / "own", shownAs);
      if (c.message.empty()) {
        EXPECT_TRUE(second) << second.error().message();
        // `value_or` because the EXPECT above does not stop the test: with an error in `second`,
        // `*second` would be undefined behaviour.
        EXPECT_EQ(second.value_or(""), *first);
        EXPECT_TRUE(mayMake) << mayMake.error().message();
        // The way to this place is still unsafe on disk, though the path was just taken.
        remembered.push_back(place);
      } else {
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), expected(place, c.message));
        EXPECT_EQ(second.error().errorNumber(), EPERM);
        EXPECT_FALSE(mayMake);
      }
    }
  }
  for (const fs::path& place : remembered) {
    // Nothing on disk has changed since this same path was taken inside the block; only the
    // rememberer is gone.
    std::expected<std::string, Error> again =
        resolveOwnDirectory(place / "own", "the directory " + (place / "own").string());
    ASSERT_FALSE(again) << "walked again once nothing remembers";
    EXPECT_EQ(again.error().message(), expected(place, unsafeAbove));
  }
  // Without a place in the list the loop above would check nothing and the test would still pass.
  ASSERT_FALSE(remembered.empty());
}

// The quick test, on a stat(2) that is at hand: the same three conditions as the
// directory itself is resolved with, and no reason.
TEST(IsOwnDirectoryTest, TakesOnlyADirectoryOfThisUsersThatNoOneElseMayWrite) {
  struct StatusCase {
    const char* name;
    mode_t mode;
    bool thisUsers;
    bool own;
  };
  const StatusCase cases[] = {
      {"a directory of one's own, 0700", S_IFDIR | 0700, true, true},
      {"a directory of one's own, 0755", S_IFDIR | 0755, true, true},
      {"a directory of one's own, sticky 1755", S_IFDIR | 01755, true, true},
      {"a directory of one's own the group can write", S_IFDIR | 0770, true, false},
      {"a directory of one's own others can write", S_IFDIR | 0702, true, false},
      {"a sticky directory of one's own others can write", S_IFDIR | 01777, true, false},
      {"another user's directory, 0700", S_IFDIR | 0700, false, false},
      {"a regular file of one's own, 0600", S_IFREG | 0600, true, false},
      {"a symbolic link of one's own", S_IFLNK | 0777, true, false},
  };
  // The status is filled in by hand, so no file is made and the cases of another user need no
  // root.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed first, so that the fields not set below hold the same values in each case.
    struct stat status {};
    status.st_mode = c.mode;
    // One more than this user's id is another user's whoever runs the test; no such account has to
    // exist.
    status.st_uid = c.thisUsers ? ::geteuid() : ::geteuid() + 1;
    EXPECT_EQ(isOwnDirectory(status), c.own);
  }
}

}  // namespace
}  // namespace zarvo
