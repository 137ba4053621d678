// Consuming a share: exactly its manifest and its stored copies go; the user's own
// files, other shares and unrelated files stay; and a share whose manifest is gone or
// was replaced since it was read removes nothing.
#include "receive/consume_share.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "receive/receive_share.h"
#include "testing/share_directory_fixture.h"
#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

class ConsumeShareTest : public testing::ShareDirectoryFixture {
 protected:
  ReceivedShare receive(const std::string& link) {
    std::expected<ReceivedShare, Error> received = receiveShare(link);
    EXPECT_TRUE(received) << received.error().message();
    return received ? *received : ReceivedShare{};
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
  std::expected<std::vector<std::string>, Error> removed = consumeShare(taken);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, std::vector<std::string>{manifest.string()});
  EXPECT_EQ(testing::readFile(copy), "in the share directory");
  EXPECT_EQ(testing::readFile(elsewhere), "elsewhere");
}

}  // namespace
}  // namespace zarvo
