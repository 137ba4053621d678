// Sweeping the share directory: old manifests go with the copies they list, old copies
// no manifest lists go, and everything young, listed by a young manifest, or not of the
// extension's making stays, symbolic links and what they point at included.
#include "receive/sweep_share_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/process_state_guard.h"
#include "testing/share_directory_fixture.h"
#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SweepShareDirectoryTest : public testing::ShareDirectoryFixture {};

TEST_F(SweepShareDirectoryTest, OldSharesAndLeftoversGoAndTheYoungStay) {
  constexpr auto kWeek = std::chrono::seconds(std::chrono::days(7));
  constexpr auto kOld = std::chrono::seconds(std::chrono::days(10));
  fs::path oldCopy = writeStoredCopy("png", "a");
  fs::path youngCopyOfOldShare = writeStoredCopy("jpeg", "b");
  fs::path sharedCopy = writeStoredCopy("dat", "listed by an old and a young share");
  fs::path oldCopyOfYoungShare = writeStoredCopy("pdf", "c");
  fs::path oldManifest = writeManifest(
      manifestBytes({oldCopy.string(), youngCopyOfOldShare.string(), sharedCopy.string(), "/tmp/user-file"}, {}, {}));
  fs::path youngManifest = writeManifest(manifestBytes({oldCopyOfYoungShare.string(), sharedCopy.string()}, {"t"}, {}));
  fs::path oldOrphan = writeStoredCopy("txt", "a failed run's");
  fs::path youngOrphan = writeStoredCopy("txt", "a run going on now");
  fs::path oldBrokenManifest = writeManifest("{\"version\":1,\"files\":[");
  fs::path youngBrokenManifest = writeManifest("{\"version\":1,\"files\":[");
  fs::path oldUnrelated = writeFile(share, "notes.txt", "mine");
  fs::path oldLowerCase = writeFile(share, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.png", "mine");
  fs::path precious = writeFile(outside, "precious.txt", "keep me");
  fs::path oldLinkNamedAsACopy = share / newStoredFileName("png");
  fs::create_symlink(precious, oldLinkNamedAsACopy);
  fs::path oldDirectoryNamedAsAManifest = share / newManifestFileName();
  fs::create_directory(oldDirectoryNamedAsAManifest);
  for (const fs::path& path : {oldCopy, sharedCopy, oldCopyOfYoungShare, oldManifest, oldOrphan, oldBrokenManifest,
                               oldUnrelated, oldLowerCase, oldLinkNamedAsACopy, oldDirectoryNamedAsAManifest, precious}) {
    age(path, kOld);
  }

  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(kWeek);
  ASSERT_TRUE(removed) << removed.error().message();
  std::set<std::string> expected;
  for (const fs::path& path : {oldManifest, oldCopy, youngCopyOfOldShare, oldOrphan, oldBrokenManifest}) {
    expected.insert(path.string());
  }
  EXPECT_EQ(std::set<std::string>(removed->begin(), removed->end()), expected);
  EXPECT_TRUE(std::is_sorted(removed->begin(), removed->end()));
  for (const std::string& path : expected) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  for (const fs::path& path : {youngManifest, sharedCopy, oldCopyOfYoungShare, youngOrphan, youngBrokenManifest,
                               oldUnrelated, oldLowerCase, oldLinkNamedAsACopy, oldDirectoryNamedAsAManifest, precious}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "kept: " << path;
  }
  EXPECT_EQ(testing::readFile(precious), "keep me");

  // Nothing more is old enough; a sweep of everything takes the rest of the extension's.
  std::expected<std::vector<std::string>, Error> again = sweepShareDirectory(kWeek);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << ::testing::PrintToString(*again);
  std::expected<std::vector<std::string>, Error> all = sweepShareDirectory(-1s);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u) << ::testing::PrintToString(*all);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(share)) left.insert(entry.path().string());
  EXPECT_EQ(left, (std::set<std::string>{oldUnrelated.string(), oldLowerCase.string(), oldLinkNamedAsACopy.string(),
                                          oldDirectoryNamedAsAManifest.string()}));
}

TEST_F(SweepShareDirectoryTest, NoShareDirectoryIsNothingToSweep) {
  fs::remove(share);
  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(0s);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(share)) << "the sweep creates nothing";

  testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", std::nullopt);
  environment.set("HOME", std::nullopt);
  EXPECT_FALSE(sweepShareDirectory(0s)) << "without a place to look, a failure";
}

}  // namespace
}  // namespace zarvo
