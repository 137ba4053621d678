// Consuming a share: exactly its manifest and its stored copies go; the user's own
// files, other shares and unrelated files stay; and a share whose manifest is gone or
// was replaced since it was read removes nothing.
#include "receiver/consume_share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "receiver/receive_share.h"
#include "testing/file_fixtures.h"
#include "testing/process_state_guard.h"
#include "testing/share_directory_fixture.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

class ConsumeShareTest : public testing::ShareDirectoryFixture {
 protected:
  ReceivedShare receive(const std::string& link) {
    std::expected<ReceivedShare, Error> received = receiveShare(link);
    EXPECT_TRUE(received) << received.error().message();
    return received ? std::move(*received) : ReceivedShare{};
  }
};

TEST_F(ConsumeShareTest, OnlyTheManifestAndItsStoredCopiesGo) {
  fs::path userFile = writeFile(outside, "mine.pdf", "%PDF");
  fs::path userFileInside = writeFile(share, "notes.txt", "the user's own, in the share directory");
  ReceivedShare first = receive(shareThroughTheExtension(userFile, "first"));
  std::string secondLink = shareThroughTheExtension(userFile, "second");
  fs::path unrelatedCopy = writeStoredCopy("png", "left by a failed run");
  std::set<std::string> before = home.shareDirectoryEntries();
  ASSERT_EQ(before.size(), 6u) << "two manifests, two stored copies, notes.txt, the unrelated copy";

  std::expected<std::vector<std::string>, Error> removed = consumeShare(first);
  ASSERT_TRUE(removed) << removed.error().message();
  ASSERT_EQ(removed->size(), 2u);
  EXPECT_EQ((*removed)[0], first.manifestPath) << "the manifest first";
  EXPECT_EQ((*removed)[1], first.files[1].path) << "then its stored copy";
  std::set<std::string> after = before;
  after.erase(fs::path(first.manifestPath).filename().string());
  after.erase(fs::path(first.files[1].path).filename().string());
  EXPECT_EQ(home.shareDirectoryEntries(), after);
  EXPECT_TRUE(fs::exists(userFile)) << "the user's shared file stays";
  EXPECT_EQ(testing::readFile(userFileInside), "the user's own, in the share directory");

  // The other share is whole and can be received and consumed on its own.
  ReceivedShare second = receive(secondLink);
  EXPECT_EQ(second.texts, std::vector<std::string>{"second"});
  ASSERT_TRUE(consumeShare(second));
  EXPECT_EQ(home.shareDirectoryEntries(), (std::set<std::string>{"notes.txt", unrelatedCopy.filename().string()}));
}

TEST_F(ConsumeShareTest, AShareIsConsumedOnceAndAReplacedManifestStopsIt) {
  ReceivedShare taken = receive(shareThroughTheExtension(writeFile(outside, "a", "a"), "t"));
  ASSERT_TRUE(consumeShare(taken));
  std::expected<std::vector<std::string>, Error> again = consumeShare(taken);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("is gone: the share was consumed or removed already"), std::string::npos)
      << again.error().message();

  // Read, then replaced under the same name by another file: nothing is removed.
  ReceivedShare read = receive(shareThroughTheExtension(writeFile(outside, "b", "b"), "t"));
  fs::path manifest = read.manifestPath;
  std::string bytes = testing::readFile(manifest);
  // Made beside it and moved over it, so that it is another file (another inode).
  fs::rename(writeFile(outside, "replacement", bytes), manifest);
  std::set<std::string> before = home.shareDirectoryEntries();
  std::expected<std::vector<std::string>, Error> replaced = consumeShare(read);
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message().find("is not the file the share was read from; nothing was removed"),
            std::string::npos)
      << replaced.error().message();
  EXPECT_EQ(home.shareDirectoryEntries(), before);
}

TEST_F(ConsumeShareTest, AStoredCopyReplacedByASymbolicLinkIsLeftAndItsTargetKept) {
  fs::path userFile = writeFile(outside, "precious.txt", "keep me");
  ReceivedShare taken = receive(shareThroughTheExtension(writeFile(outside, "a", "a"), "t"));
  ASSERT_TRUE(taken.files[1].storedCopy);
  fs::path copy = taken.files[1].path;
  fs::remove(copy);
  fs::create_symlink(userFile, copy);

  std::expected<std::vector<std::string>, Error> removed = consumeShare(taken);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, std::vector<std::string>{taken.manifestPath});
  EXPECT_TRUE(fs::is_symlink(copy)) << "never removed through or as a symbolic link";
  EXPECT_EQ(testing::readFile(userFile), "keep me");
}

TEST_F(ConsumeShareTest, AFileMarkedAsACopyOutsideTheShareDirectoryIsNeverRemoved) {
  // A share value made by hand, claiming a copy elsewhere that bears a copy's name, and
  // one in the share directory named through another directory with the same name.
  fs::path copy = writeStoredCopy("png", "in the share directory");
  fs::path elsewhere = writeFile(outside, copy.filename().string(), "elsewhere");
  fs::path manifest = writeManifest(manifestBytes({elsewhere.string()}, {}, {}));
  ReceivedShare taken = receive(linkTo(manifest));
  taken.files = {{elsewhere.string(), true}, {(outside / ".." / "outside" / copy.filename()).string(), true}};
  struct stat status {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &status), 0);
  taken.location.storedCopies = {
      {.name = "../outside/" + elsewhere.filename().string(), .device = status.st_dev, .inode = status.st_ino}};
  std::expected<std::vector<std::string>, Error> removed = consumeShare(taken);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, std::vector<std::string>{manifest.string()});
  EXPECT_EQ(testing::readFile(copy), "in the share directory");
  EXPECT_EQ(testing::readFile(elsewhere), "elsewhere");
}

TEST_F(ConsumeShareTest, AStoredCopyGoesOnlyWhenNoOtherManifestListsItAndItIsThisUsersRegularFile) {
  // Share A's stored copy, which the user then shared again (its path) as a file of B.
  fs::path copyOfA = writeStoredCopy("png", "A's raw data");
  fs::path manifestOfA = writeManifest(manifestBytes({copyOfA.string()}, {"A"}, {}));
  // A manifest that cannot be read lists nothing.
  fs::path listedByABrokenManifest = writeStoredCopy("dat", "B's, named by a manifest cut short");
  writeManifest(manifestOpening() + "\"files\":[\"" + listedByABrokenManifest.string() + "\"");
  fs::path precious = writeFile(outside, "precious.txt", "keep me");
  struct Case {
    const char* name;
    fs::path copy;
    void (*afterReceiving)(const fs::path& copy, const fs::path& precious);  // Or none.
    bool kept;
  };
  const Case cases[] = {
      {"a copy another manifest lists", copyOfA, nullptr, true},
      {"a copy this manifest alone lists", writeStoredCopy("txt", "B's"), nullptr, false},
      {"a copy a broken manifest lists too", listedByABrokenManifest, nullptr, false},
      {"another user's file with a copy's name", writeStoredCopy("jpeg", "another user's"),
       [](const fs::path& copy, const fs::path&) { ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0) << copy; }, true},
      {"a symbolic link with a copy's name", writeStoredCopy("gif", "replaced"),
       [](const fs::path& copy, const fs::path& precious) {
         fs::remove(copy);
         fs::create_symlink(precious, copy);
       },
       true},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "not root, so another user's file cannot be made (chown)";
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.copy.string());
  fs::path manifestOfB = writeManifest(manifestBytes(files, {"B"}, {}));
  ReceivedShare shareB = receive(linkTo(manifestOfB));
  ASSERT_EQ(shareB.files.size(), std::size(cases));
  for (const Case& c : cases) {
    if (c.afterReceiving != nullptr) c.afterReceiving(c.copy, precious);
  }

  std::expected<std::vector<std::string>, Error> removed = consumeShare(shareB);
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  std::vector<std::string> expected{manifestOfB.string()};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(shareB.files[i].storedCopy) << "received as a stored copy";
    EXPECT_EQ(fs::exists(fs::symlink_status(cases[i].copy)), cases[i].kept);
    if (!cases[i].kept) expected.push_back(cases[i].copy.string());
  }
  EXPECT_EQ(*removed, expected);
  EXPECT_EQ(testing::readFile(precious), "keep me");

  // A is whole: its manifest names a file that is there.
  ReceivedShare shareA = receive(linkTo(manifestOfA));
  ASSERT_EQ(shareA.files.size(), 1u);
  EXPECT_TRUE(shareA.files[0].storedCopy);
  EXPECT_EQ(testing::readFile(copyOfA), "A's raw data");
  ASSERT_TRUE(consumeShare(shareA).has_value());
  EXPECT_FALSE(fs::exists(copyOfA)) << "once no other manifest lists it, it goes with its own";
}

// One name is a manifest's only: a second made after the share was received (a backup's,
// with the receiver still holding it) stops the consume, which removes nothing; once it
// is gone again, the share is received and consumed as any other.
TEST_F(ConsumeShareTest, AManifestGivenASecondNameOnceReceivedIsNotConsumedUntilThatNameGoes) {
  ReceivedShare read = receive(shareThroughTheExtension(writeFile(outside, "a", "a"), "t"));
  const std::string manifest = read.manifestPath;
  const fs::path backup = outside / "backup.json";
  fs::create_hard_link(manifest, backup);
  std::set<std::string> before = home.shareDirectoryEntries();
  std::expected<std::vector<std::string>, Error> refused = consumeShare(read);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().isRefusal());
  EXPECT_NE(refused.error().message().find("has 2 names (hard links)"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("nothing was removed"), std::string::npos) << refused.error().message();
  EXPECT_EQ(home.shareDirectoryEntries(), before);
  EXPECT_TRUE(fs::exists(backup));

  read = ReceivedShare{};  // Lets the claim go.
  std::expected<ReceivedShare, Error> twoNames = receiveManifest(manifest);
  ASSERT_FALSE(twoNames) << "received while it has two names";
  fs::remove(backup);
  std::expected<ReceivedShare, Error> oneName = receiveManifest(manifest);
  ASSERT_TRUE(oneName) << oneName.error().message();
  std::expected<std::vector<std::string>, Error> removed = consumeShare(*oneName);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->size(), 2u) << "the manifest and its stored copy";
}

}  // namespace
// The data directory reached by a symbolic link (XDG_DATA_HOME names a link to it): a
// copy that two manifests list, one by the way through the link and one by the resolved
// path, is one copy to both, kept for the other whichever share is consumed first, and
// removed with the last.
TEST_F(ConsumeShareTest, ListedCopiesAreComparedThroughADataDirectoryReachedByASymbolicLink) {
  const fs::path linkedData = outside / "linked data";
  fs::create_directory_symlink(home.dataHome(), linkedData);
  testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", linkedData.string());
  for (bool linkedFirst : {true, false}) {
    SCOPED_TRACE(linkedFirst ? "the share listing it through the link first" : "the other first");
    const fs::path copy = writeStoredCopy("png", "one copy");
    const fs::path throughTheLink = linkedData / "ZarvoShare" / copy.filename();
    fs::path viaLink = writeManifest(manifestBytes({throughTheLink.string()}, {}, {}));
    fs::path resolved = writeManifest(manifestBytes({copy.string()}, {}, {}));
    ReceivedShare first = receive(linkTo(linkedFirst ? viaLink : resolved));
    ReceivedShare second = receive(linkTo(linkedFirst ? resolved : viaLink));
    ASSERT_TRUE(first.files.at(0).storedCopy && second.files.at(0).storedCopy);
    ASSERT_TRUE(consumeShare(first).has_value());
    EXPECT_EQ(testing::readFile(copy), "one copy") << "removed while another manifest lists it";
    std::expected<std::vector<std::string>, Error> removed = consumeShare(second);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_FALSE(fs::exists(copy)) << "left behind by the last share that listed it";
  }
}

}  // namespace zarvo
