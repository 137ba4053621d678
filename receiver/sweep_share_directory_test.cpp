// Sweeping the share directory: old manifests go with the copies they list, old copies
// no manifest lists go, and everything young, listed by a young manifest, or not of the
// extension's making stays, symbolic links and what they point at included.
#include "receiver/sweep_share_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>

#include "base/stored_copy_holds.h"
#include "receiver/receive_share.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/held_lock.h"
#include "testing/process_state_guard.h"
#include "testing/share_directory_fixture.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SweepShareDirectoryTest : public testing::ShareDirectoryFixture {};

// Every file here stands for one case of the rule, and its variable's name tells its age and kind.
// What is swept is compared as a whole, so a file too many fails the test as surely as one too
// few.
TEST_F(SweepShareDirectoryTest, OldSharesAndLeftoversGoAndTheYoungStay) {
  constexpr auto kWeek = std::chrono::seconds(std::chrono::days(7));
  constexpr auto kOld = std::chrono::seconds(std::chrono::days(10));
  fs::path oldCopy = writeStoredCopy("png", "a");
  fs::path youngCopyOfOldShare = writeStoredCopy("jpeg", "b");
  // Aged below like the old share's own copy, and listed by the old manifest too: the young
  // manifest's listing alone keeps it.
  fs::path sharedCopy = writeStoredCopy("dat", "listed by an old and a young share");
  fs::path oldCopyOfYoungShare = writeStoredCopy("pdf", "c");
  // "/tmp/user-file" lies outside the share directory. The sweep picks what goes from the
  // directory's own entries, so a path listed here cannot bring it to remove a file elsewhere.
  fs::path oldManifest = writeManifest(
      manifestBytes({oldCopy.string(), youngCopyOfOldShare.string(), sharedCopy.string(), "/tmp/user-file"}, {}, {}));
  fs::path youngManifest = writeManifest(manifestBytes({oldCopyOfYoungShare.string(), sharedCopy.string()}, {"t"}, {}));
  fs::path oldOrphan = writeStoredCopy("txt", "a failed run's");
  fs::path youngOrphan = writeStoredCopy("txt", "a run going on now");
  // Cut off inside its "files" array, it lists nothing. Its name and age still decide whether it
  // goes.
  fs::path oldBrokenManifest = writeManifest(manifestOpening() + "\"files\":[");
  fs::path youngBrokenManifest = writeManifest(manifestOpening() + "\"files\":[");
  fs::path oldUnrelated = writeFile(share, "notes.txt", "mine");
  // A UUID in lower case is not of the extension's form, so the file is the user's.
  fs::path oldLowerCase = writeFile(share, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.png", "mine");
  fs::path precious = writeFile(outside, "precious.txt", "keep me");
  // Bears a copy's name but is a symbolic link, which the sweep does not take for a regular file;
  // neither the link nor its target may go.
  fs::path oldLinkNamedAsACopy = share / newStoredFileName("png");
  fs::create_symlink(precious, oldLinkNamedAsACopy);
  fs::path oldDirectoryNamedAsAManifest = share / newManifestFileName();
  fs::create_directory(oldDirectoryNamedAsAManifest);
  // Done after all the writing, which would set the times anew. `youngCopyOfOldShare` is left out
  // on purpose: it must go for its manifest's age, not its own. `precious` is in, so that its
  // youth is not what spares it.
  for (const fs::path& path :
       {oldCopy, sharedCopy, oldCopyOfYoungShare, oldManifest, oldOrphan, oldBrokenManifest, oldUnrelated, oldLowerCase,
        oldLinkNamedAsACopy, oldDirectoryNamedAsAManifest, precious}) {
    age(path, kOld);
  }

  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(kWeek);
  ASSERT_TRUE(removed) << removed.error().message();
  std::set<std::string> expected;
  for (const fs::path& path : {oldManifest, oldCopy, youngCopyOfOldShare, oldOrphan, oldBrokenManifest}) {
    expected.insert(path.string());
  }
  EXPECT_EQ(std::set<std::string>(removed->begin(), removed->end()), expected);
  // The comparison above is between sets and says nothing of the order, which the sweep promises.
  EXPECT_TRUE(std::is_sorted(removed->begin(), removed->end()));
  // symlink_status looks at the name itself, so a dangling link left behind would count as still
  // there.
  for (const std::string& path : expected) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  for (const fs::path& path :
       {youngManifest, sharedCopy, oldCopyOfYoungShare, youngOrphan, youngBrokenManifest, oldUnrelated, oldLowerCase,
        oldLinkNamedAsACopy, oldDirectoryNamedAsAManifest, precious}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "kept: " << path;
  }
  EXPECT_EQ(testing::readFile(precious), "keep me");

  // Nothing more is old enough; a sweep of everything takes the rest of the extension's.
  std::expected<std::vector<std::string>, Error> again = sweepShareDirectory(kWeek);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << ::testing::PrintToString(*again);
  // At age 0 whatever was modified before the sweep reads the clock is old, the young manifest
  // included, so its listing no longer keeps anything.
  std::expected<std::vector<std::string>, Error> all = sweepShareDirectory(0s);
  ASSERT_TRUE(all);
  // The young manifest with the two copies it lists, the young orphan and the young broken
  // manifest.
  EXPECT_EQ(all->size(), 5u) << ::testing::PrintToString(*all);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(share)) left.insert(entry.path().string());
  // The lock file was made by the sweeps themselves; its name is neither a manifest's nor a
  // copy's, so it outlasts them.
  EXPECT_EQ(left, (std::set<std::string>{oldUnrelated.string(), oldLowerCase.string(), oldLinkNamedAsACopy.string(),
                                         oldDirectoryNamedAsAManifest.string(),
                                         (share / kStoredCopyHoldsFileName).string()}));
}

// Sets the modification time of `path` to `seconds` since 1970 (negative before it).
void modifiedAt(const fs::path& path, std::int64_t seconds) {
  // UTIME_OMIT leaves the access time as it is.
  struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = seconds, .tv_nsec = 0}};
  // A failed ASSERT leaves this helper, not the test that called it; the test goes on, marked as
  // failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path << ": " << std::strerror(errno);
}

// The ages lie on both sides of what 64-bit nanoseconds can count, about 9,223,372,036 s: 292
// years are 9,214,629,984 s and fit, 293 years are 9,246,186,936 s and do not. An age converted to
// nanoseconds would overflow from there on and could come out negative, making young files old.
TEST_F(SweepShareDirectoryTest, AnyAgeIsReckonedWithoutOverflow) {
  // Ages beyond every file's, up to the largest: none of these is older, however its
  // time would overflow a clock's nanoseconds.
  const std::chrono::seconds huge[] = {
      std::chrono::seconds(std::chrono::days(36525)) + 1s,
      std::chrono::seconds(std::chrono::years(292)),
      std::chrono::seconds(std::chrono::years(293)),
      std::chrono::seconds(100'000'000'000'000'000),
      std::chrono::seconds::max() - 1s,
      std::chrono::seconds::max(),
  };
  fs::path youngManifest = writeManifest(manifestBytes({}, {"t"}, {}));
  fs::path youngCopy = writeStoredCopy("png", "young");
  fs::path tenDaysOld = writeStoredCopy("png", "ten days");
  age(tenDaysOld, std::chrono::days(10));
  fs::path fromTheFuture = writeStoredCopy("png", "clock skew");
  // 2^40 s is 1,099,511,627,776. The time passed since then comes out negative, below any age the
  // sweep accepts, so this file stays even at age 0.
  modifiedAt(fromTheFuture, std::int64_t{1} << 40);  // Some 34,000 years on.
  const auto before = snapshot();
  for (std::chrono::seconds olderThan : huge) {
    SCOPED_TRACE(olderThan.count());
    std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(olderThan);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(removed->empty()) << ::testing::PrintToString(*removed);
    // ASSERT, since after a wrong removal the rounds that follow would compare against a state
    // already lost.
    ASSERT_EQ(snapshot(), before);
  }

  // A negative age would make every file old: refused, and nothing goes.
  for (std::chrono::seconds olderThan : {-1s, std::chrono::seconds(-86400), std::chrono::seconds::min()}) {
    SCOPED_TRACE(olderThan.count());
    std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(olderThan);
    ASSERT_FALSE(removed) << "accepted";
    EXPECT_TRUE(removed.error().isRefusal());
    EXPECT_EQ(removed.error().message(), "sweep: the age " + std::to_string(olderThan.count()) + " s is negative");
    ASSERT_EQ(snapshot(), before);
  }

  // A file from long before 1970, as far back as the file system keeps, is older than
  // the largest age only once that age is smaller than its own.
  fs::path ancient = writeStoredCopy("png", "ancient");
  // If kept as given, the file is some 1.1 * 10^12 s old, far below seconds::max(), about 9.2 *
  // 10^18, and far above the 3,155,760,000 s of 36525 days. Where the file system goes back no
  // further than -2,147,483,648, in 1901, it is still older than those 36525 days for any clock
  // past 2001.
  modifiedAt(ancient, -(std::int64_t{1} << 40));
  std::expected<std::vector<std::string>, Error> keptByTheLargest = sweepShareDirectory(std::chrono::seconds::max());
  ASSERT_TRUE(keptByTheLargest);
  EXPECT_TRUE(keptByTheLargest->empty());
  // The copy of ten days, 864,000 s, is far younger than this age and stays for the last sweep.
  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(std::chrono::days(36525));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, std::vector<std::string>{ancient.string()});
  std::expected<std::vector<std::string>, Error> everything = sweepShareDirectory(0s);
  ASSERT_TRUE(everything);
  EXPECT_EQ(std::set<std::string>(everything->begin(), everything->end()),
            (std::set<std::string>{youngManifest.string(), youngCopy.string(), tenDaysOld.string()}))
      << "0 is everything but what is from the future";
  EXPECT_TRUE(fs::exists(fromTheFuture));
}

// Where the file system keeps every 64-bit time (tmpfs), a stored copy modified at the
// earliest one is older than every age, the largest included; and an age is reckoned to
// the nanosecond: a copy younger than it by under a second stays, one older by under a
// second goes.
TEST_F(SweepShareDirectoryTest, OnTmpfsTheEarliestTimeIsOldAndAnAgeIsReckonedToTheNanosecond) {
  testing::ScopedEnvironment environment;
  // Set before `tmpfs` is made, so that the temporary directory can be placed there.
  environment.set("TMPDIR", "/dev/shm");
  struct statfs fileSystem {};
  if (::statfs("/dev/shm", &fileSystem) != 0 || fileSystem.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  testing::TemporaryDataHome tmpfs;  // Removed with what it holds, however the test ends.
  fs::create_directories(tmpfs.shareDirectory());
  // The share directory is refused when its group or others may write to it; the mode is set
  // outright so that the umask does not matter.
  fs::permissions(tmpfs.shareDirectory(), fs::perms::owner_all);
  // Writes a new copy, sets its modification time and returns its path. It checks with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  auto copyModifiedAt = [&](timespec modified) {
    fs::path copy = writeFile(tmpfs.shareDirectory(), newStoredFileName("png"), "bytes");
    timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, modified};
    EXPECT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0) << std::strerror(errno);
    return copy;
  };

  const timespec earliest{.tv_sec = std::numeric_limits<time_t>::min(), .tv_nsec = 0};
  struct stat status {};
  fs::path probe = copyModifiedAt(earliest);
  ASSERT_EQ(::stat(probe.c_str(), &status), 0);
  // Setting the time may succeed and yet store another one, so it is read back before anything is
  // built on it.
  if (status.st_mtim.tv_sec != earliest.tv_sec) GTEST_SKIP() << "/dev/shm does not keep the earliest time";
  // Left in place, it would be swept in the first round below and spoil the comparison with a
  // single path.
  fs::remove(probe);
  // Now minus -2^63 does not fit in 64 bits, so isOlder() answers by the sign of the modification
  // time: before 1970 means old. That is why even seconds::max() sweeps the file.
  for (std::chrono::seconds olderThan :
       {0s, std::chrono::seconds(std::chrono::years(300)), std::chrono::seconds::max()}) {
    SCOPED_TRACE(olderThan.count());
    // Made anew in each round, since the sweep before it took the last one.
    fs::path ancient = copyModifiedAt(earliest);
    std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(olderThan);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, std::vector<std::string>{ancient.string()});
  }

  // Within one second of the clock the sweep reads, so that "under a second" holds when
  // it looks: tried again on the rare run whose second turns meanwhile.
  constexpr std::time_t kDay = 86400;
  bool looked = false;
  for (int attempt = 0; attempt < 5 && !looked; ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With the clock still in the same second, exactly 86,400 whole seconds lie between, equal to
    // the age, so the nanoseconds decide: no reading is greater than 999,999,999, and the copy
    // stays.
    fs::path younger = copyModifiedAt({.tv_sec = now.tv_sec - kDay, .tv_nsec = 999'999'999});
    // One second further back: 86,401 whole seconds, more than the age, so it goes without a look
    // at the nanoseconds. At 0.25 s into the second its true age is 86,400.250000001 s.
    fs::path older = copyModifiedAt({.tv_sec = now.tv_sec - kDay - 1, .tv_nsec = 999'999'999});
    std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(std::chrono::days(1));
    timespec after{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    ASSERT_TRUE(removed) << removed.error().message();
    // A sweep that ran after the second turned may rightly have taken both. At 999,999,999 ns the
    // first copy is exactly as old as the age and the second a whole second older, so neither is
    // off by under a second.
    if (after.tv_sec != now.tv_sec || now.tv_nsec == 999'999'999) {
      // The older copy is already swept; the younger, if still there, could turn up in the next
      // attempt's result. Removing a path that is gone is no error.
      fs::remove(younger);
      continue;
    }
    looked = true;
    EXPECT_TRUE(fs::exists(younger)) << "younger than the age by under a second, and swept";
    EXPECT_EQ(*removed, std::vector<std::string>{older.string()}) << "older than the age by under a second";
  }
  EXPECT_TRUE(looked) << "every attempt met a turn of the second";
}

TEST_F(SweepShareDirectoryTest, NothingIsSweptWhileAShareIsInProgress) {
  if (!testing::onPath("flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
  fs::path oldCopy = writeStoredCopy("png", "left behind");
  fs::path oldManifest = writeManifest(manifestBytes({oldCopy.string()}, {}, {}));
  // Young and listed by no manifest yet, as a copy is before its manifest is written. At age 0
  // only the lock on the directory keeps it from being swept.
  fs::path copyOfTheShareInProgress = writeStoredCopy("dat", "being written");
  for (const fs::path& path : {oldCopy, oldManifest}) age(path, std::chrono::days(10));
  const auto before = snapshot();
  {
    // What a share in progress holds from before its first write until its hand-off ends.
    testing::HeldLock shareInProgress(share, testing::HeldLock::Kind::shared);
    // Without the lock the sweeps below would really remove the files, and the failure would point
    // at the wrong cause.
    ASSERT_TRUE(shareInProgress.held());
    // Everything, and 0.0001 days as zarvo-receive --sweep reads it.
    for (std::chrono::seconds olderThan : {0s, 9s}) {
      SCOPED_TRACE(olderThan.count());
      std::expected<std::vector<std::string>, Error> swept = sweepShareDirectory(olderThan);
      ASSERT_FALSE(swept.has_value()) << "swept " << ::testing::PrintToString(*swept);
      // Not a refusal: nothing is wrong with what was asked, and the same call succeeds once the
      // share has ended.
      EXPECT_FALSE(swept.error().isRefusal());
      EXPECT_EQ(swept.error().errorNumber(), EWOULDBLOCK);
      // The message names the directory with its symbolic links resolved, hence canonical().
      EXPECT_EQ(swept.error().message(), "the share directory " + fs::canonical(share).string() +
                                             ": a share is in progress in it; nothing was removed");
      EXPECT_EQ(snapshot(), before);
    }
  }
  // The lock went with the block above. With an age of 9 s rather than 0, the copy just written is
  // still young, as long as the test gets here within that time.
  std::expected<std::vector<std::string>, Error> swept = sweepShareDirectory(9s);
  ASSERT_TRUE(swept.has_value()) << swept.error().message();
  // The order is exact: a copy's name begins with a digit or an upper-case letter, which sorts
  // before the "s" of "share-".
  EXPECT_EQ(*swept, (std::vector<std::string>{oldCopy.string(), oldManifest.string()}))
      << "once the share has ended, the old goes and the young stays";
  EXPECT_TRUE(fs::exists(copyOfTheShareInProgress));
}

// A receiver's claim is on the manifest, not on the directory, so the sweep runs and succeeds
// here; it leaves out just the claimed share. The file left behind shows that it did work
// meanwhile.
TEST_F(SweepShareDirectoryTest, AShareAReceiverHoldsStaysWithEveryCopyItLists) {
  if (!testing::onPath("flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
  fs::path leftBehind = writeStoredCopy("txt", "a failed run's");
  age(leftBehind, std::chrono::days(10));
  struct Case {
    const char* name;
    bool inThisProcess;  // Else held by another process, as another receiver holds it.
  };
  for (const Case& c : {Case{"held here", true}, Case{"held by another process", false}}) {
    SCOPED_TRACE(c.name);
    fs::path copy = writeStoredCopy("png", "being taken");
    fs::path manifest = writeManifest(manifestBytes({copy.string()}, {"t"}, {}));
    for (const fs::path& path : {copy, manifest}) age(path, std::chrono::days(10));
    // Optionals, so that whichever holds the share can let it go in the middle of the round.
    std::optional<std::expected<ReceivedShare, Error>> received;
    std::optional<testing::HeldLock> otherReceiver;
    if (c.inThisProcess) {
      // The claim works against a sweep in the same process too: an flock belongs to the open
      // file, and the sweep opens the manifest anew.
      received.emplace(receiveShare(linkTo(manifest)));
      ASSERT_TRUE(received->has_value()) << received->error().message();
    } else {
      otherReceiver.emplace(manifest, testing::HeldLock::Kind::exclusive);
      ASSERT_TRUE(otherReceiver->held());
    }
    // The sweeps of the first round removed this file, so the second needs it again. Writing it
    // makes it young, hence the ageing after it.
    writeFile(share, leftBehind.filename().string(), "a failed run's");
    age(leftBehind, std::chrono::days(10));

    std::expected<std::vector<std::string>, Error> swept = sweepShareDirectory(0s);
    ASSERT_TRUE(swept.has_value()) << swept.error().message();
    // The copy is old and age 0 spares nothing, but a manifest that cannot be claimed counts as
    // kept, and so does what it lists.
    EXPECT_EQ(*swept, std::vector<std::string>{leftBehind.string()}) << "the rest goes";
    EXPECT_TRUE(fs::exists(manifest) && fs::exists(copy)) << "the held share stays, whole";

    // Destroying the received share closes its descriptor and so ends the claim. Of the two, one
    // is empty in each round, and resetting it does nothing.
    received.reset();
    otherReceiver.reset();
    std::expected<std::vector<std::string>, Error> released = sweepShareDirectory(0s);
    ASSERT_TRUE(released.has_value()) << released.error().message();
    EXPECT_EQ(std::set<std::string>(released->begin(), released->end()),
              (std::set<std::string>{manifest.string(), copy.string()}))
        << "let go, it is an old share like any other";
  }
}

TEST_F(SweepShareDirectoryTest, NothingButThisUsersFilesOfTheExtensionsNamesIsSwept) {
  // A UUID in text is 36 characters, 32 digits and 4 hyphens; what follows it, ".x", is cut off.
  const std::string uuid = newStoredFileName("x").substr(0, 36);
  std::string lowerCase = uuid;
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    bool swept;
  };
  // The names share one UUID, so a case differs from a valid name in a single point. Extensions of
  // 1 and 16 characters are taken and one of 17 is not; letter case counts in the UUID and in
  // ".json" alike.
  const Case cases[] = {
      {uuid + ".png", true},
      {uuid + "." + std::string(16, 'x'), true},
      {uuid + ".x", true},
      {"share-" + uuid + ".json", true},
      {uuid + "_png", false},
      {lowerCase + ".png", false},
      {uuid + "." + std::string(17, 'x'), false},
      {uuid + ".png.part", false},
      {"share-" + uuid + ".JSON", false},
      {"share-" + lowerCase + ".json", false},
      {"share-" + uuid + ".json~", false},
      {uuid.substr(1) + ".png", false},
  };
  for (const Case& c : cases) {
    // The content is no manifest, so "share-<UUID>.json" goes for its name and age alone.
    writeFile(share, c.name, "old");
    age(share / c.name, std::chrono::days(10));
  }
  // An old stored copy of another user's, in this user's share directory.
  fs::path othersCopy = writeStoredCopy("png", "another user's");
  // Giving a file away takes privileges. Where it fails, the file stays this user's and is swept
  // like any old copy, so the checks below look for each name instead of comparing the whole
  // result.
  const bool madeOthers = ::chown(othersCopy.c_str(), 65534, 65534) == 0;
  age(othersCopy, std::chrono::days(10));

  std::expected<std::vector<std::string>, Error> swept = sweepShareDirectory(0s);
  ASSERT_TRUE(swept.has_value()) << swept.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::find(swept->begin(), swept->end(), (share / c.name).string()) != swept->end(), c.swept);
    // Exactly one of the two must hold: a file reported as swept is gone, and one that was not is
    // there.
    EXPECT_NE(fs::exists(share / c.name), c.swept);
  }
  // Skipped as late as this so that the cases above are checked for an ordinary user too.
  if (!madeOthers) GTEST_SKIP() << "not root, so another user's stored copy could not be made (chown)";
  EXPECT_TRUE(fs::exists(othersCopy)) << "another user's file stays";
}

// An absent directory reaches the sweep as a refusal with ENOENT, which it turns into an empty
// result.
TEST_F(SweepShareDirectoryTest, NoShareDirectoryIsNothingToSweep) {
  fs::remove_all(share);
  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(0s);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(share)) << "the sweep creates nothing";

  testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", std::nullopt);
  environment.set("HOME", std::nullopt);
  // Having no place to look is another error than finding nothing there, and must not pass for an
  // empty sweep.
  EXPECT_FALSE(sweepShareDirectory(0s)) << "without a place to look, a failure";
}

}  // namespace
}  // namespace zarvo
