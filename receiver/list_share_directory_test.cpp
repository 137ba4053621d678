// Listing the share directory: the shares waiting there, oldest first, with what each
// holds or why it cannot be read; only this user's regular files of the extension's
// names; nothing claimed, changed or removed, so that a receiver taking a share is
// listed and never turned away.
#include "receiver/list_share_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "receiver/receive_share.h"
#include "testing/command_runner.h"
#include "testing/held_lock.h"
#include "testing/share_directory_fixture.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ListShareDirectoryTest : public testing::ShareDirectoryFixture {};

TEST_F(ListShareDirectoryTest, TheSharesAreListedOldestFirstWithWhatEachHolds) {
  fs::path copy = writeStoredCopy("png", "raw");
  fs::path newest = writeManifest(manifestBytes({}, {"a"}, {}));
  fs::path oldest = writeManifest(manifestBytes({copy.string(), "/tmp/mine"}, {"a", "b"}, {"https://example.com"}));
  fs::path middle = writeManifest(manifestBytes({}, {}, {}));
  fs::path broken = writeManifest(manifestOpening() + "\"files\":[");
  age(oldest, 3h);
  age(broken, 2h);
  age(middle, 1h);
  age(newest, 10s);
  const auto before = snapshot();

  std::expected<std::vector<WaitingShare>, Error> listed = listShareDirectory();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 4u);
  const fs::path expectedOrder[] = {oldest, broken, middle, newest};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*listed)[i].manifestPath, expectedOrder[i].string());
  }
  auto holds = [&](std::size_t i) { return (*listed)[i].holds; };
  ASSERT_TRUE(holds(0).has_value()) << holds(0).error().message();
  EXPECT_EQ(*holds(0), (ManifestCounts{.files = 2, .texts = 2, .links = 1}));
  ASSERT_FALSE(holds(1).has_value());
  EXPECT_TRUE(holds(1).error().isRefusal());
  EXPECT_TRUE(holds(1).error().message().starts_with("manifest " + broken.string() + ": "))
      << holds(1).error().message();
  EXPECT_EQ(*holds(2), ManifestCounts{});
  EXPECT_EQ(*holds(3), (ManifestCounts{.files = 0, .texts = 1, .links = 0}));
  // The times are the manifests' own: three hours and ten seconds ago, to the second.
  auto ago = [](std::chrono::system_clock::time_point time) {
    return std::chrono::round<std::chrono::seconds>(std::chrono::system_clock::now() - time);
  };
  EXPECT_NEAR(ago((*listed)[0].modified).count(), std::chrono::seconds(3h).count(), 60);
  EXPECT_NEAR(ago((*listed)[3].modified).count(), 10, 60);
  EXPECT_EQ(snapshot(), before) << "nothing is changed or removed";
}

// Only what a sweep would look at: regular files of this user named share-<UUID>.json
// directly in the directory, never through a symbolic link.
TEST_F(ListShareDirectoryTest, OnlyThisUsersManifestsOfTheExtensionsNamesAreListed) {
  fs::path mine = writeManifest(manifestBytes({}, {"mine"}, {}));
  fs::path elsewhere = writeManifestIn(outside, manifestBytes({}, {"elsewhere"}, {}));
  fs::create_symlink(elsewhere, share / newManifestFileName());
  fs::create_directory(share / newManifestFileName());
  writeFile(share, "share-not-a-uuid.json", manifestBytes({}, {}, {}));
  writeFile(share, newStoredFileName("json"), manifestBytes({}, {}, {}));
  fs::path others = writeManifest(manifestBytes({}, {"another user's"}, {}));
  const bool madeOthers = ::chown(others.c_str(), 65534, 65534) == 0;
  if (!madeOthers) fs::remove(others);

  std::expected<std::vector<WaitingShare>, Error> listed = listShareDirectory();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u) << ::testing::PrintToString(listed->size());
  EXPECT_EQ(listed->front().manifestPath, mine.string());
  if (!madeOthers) GTEST_SKIP() << "not root, so another user's manifest could not be made (chown)";
}

// Listing takes no claim: a share another receiver holds is listed, and one listed is
// then received as if it had never been listed.
TEST_F(ListShareDirectoryTest, ListingTakesNothingAndTurnsNoReceiverAway) {
  if (!testing::onPath("flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
  fs::path held = writeManifest(manifestBytes({}, {"being taken"}, {}));
  fs::path free = writeManifest(manifestBytes({}, {"waiting"}, {}));
  age(held, 1h);
  testing::HeldLock otherReceiver(held, testing::HeldLock::Kind::exclusive);
  ASSERT_TRUE(otherReceiver.held());

  std::expected<std::vector<WaitingShare>, Error> listed = listShareDirectory();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->front().manifestPath, held.string());
  ASSERT_TRUE(listed->front().holds.has_value()) << listed->front().holds.error().message();
  EXPECT_EQ(listed->front().holds->texts, 1u);

  std::expected<ReceivedShare, Error> received = receiveManifest(free.string());
  ASSERT_TRUE(received.has_value()) << received.error().message();
  std::expected<std::vector<WaitingShare>, Error> whileReceived = listShareDirectory();
  ASSERT_TRUE(whileReceived.has_value()) << whileReceived.error().message();
  EXPECT_EQ(whileReceived->size(), 2u) << "a share being received is listed too";
  std::expected<ReceivedShare, Error> again = receiveManifest(held.string());
  ASSERT_FALSE(again.has_value()) << "still the other receiver's";
  EXPECT_NE(again.error().message().find("being taken by another receiver"), std::string::npos);
}

TEST_F(ListShareDirectoryTest, NoShareDirectoryIsNothingWaitingAndAnotherOnesIsRefused) {
  fs::remove_all(share);
  std::expected<std::vector<WaitingShare>, Error> none = listShareDirectory();
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  fs::create_directory(share);
  fs::permissions(share, fs::perms::owner_all | fs::perms::group_all);
  writeManifest(manifestBytes({}, {"swappable"}, {}));
  std::expected<std::vector<WaitingShare>, Error> refused = listShareDirectory();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().isRefusal());
  EXPECT_EQ(refused.error().message(),
            "the share directory " + share.string() + " can be written by group or others (mode 0770)");
}

}  // namespace
}  // namespace zarvo
