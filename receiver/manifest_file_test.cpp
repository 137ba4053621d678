// One manifest file as the receiving side opens, claims and reads it: the size limit
// holds at exactly the limit and one byte past it, at the open and while the file grows;
// a link swapped in between the look and the open is never followed; a claim is one
// open file's at a time, given up when it goes or when another is moved over it, and a
// file claimed only once it was consumed or replaced is gone.
#include "receiver/manifest_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/file_descriptor.h"
#include "testing/share_directory_fixture.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// A limit small enough to test at its edge without a file of a gibibyte.
constexpr std::uint64_t kLimit = 64;

class ManifestFileTest : public testing::ShareDirectoryFixture {
 protected:
  void SetUp() override {
    std::expected<ShareDirectoryHandle, Error> opened = ShareDirectoryHandle::open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    directory.emplace(std::move(*opened));
  }

  std::expected<ManifestFile, Error> open(const fs::path& manifest, std::uint64_t largest = kLimit) {
    return ManifestFile::open(*directory, manifest.filename().string(), "manifest " + manifest.string(),
                              ManifestNames::exactlyOne, largest);
  }

  std::optional<ShareDirectoryHandle> directory;
};

TEST_F(ManifestFileTest, TheSizeLimitHoldsAtExactlyTheLimitAndNotOneBytePast) {
  struct Case {
    std::size_t sizeAtOpen;
    std::size_t sizeWhenRead;  // Grown by appending between the open and the read.
    const char* refusal;       // Part of the refusal's message; none: read whole.
  };
  const Case cases[] = {
      {0, 0, nullptr},
      {kLimit - 1, kLimit - 1, nullptr},
      {kLimit, kLimit, nullptr},
      {kLimit + 1, kLimit + 1, "is 65 bytes, larger than a manifest may be (64 bytes)"},
      {10, kLimit, nullptr},
      {10, kLimit + 1, "grew larger than a manifest may be (64 bytes) while it was read"},
      {kLimit, kLimit + 1, "grew larger than a manifest may be (64 bytes) while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sizeAtOpen) + " bytes at the open, " + std::to_string(c.sizeWhenRead) + " read");
    fs::path manifest = writeManifest(std::string(c.sizeAtOpen, 'm'));
    std::expected<ManifestFile, Error> file = open(manifest);
    if (c.sizeAtOpen > kLimit) {
      ASSERT_FALSE(file.has_value()) << "opened";
      EXPECT_TRUE(file.error().isRefusal());
      EXPECT_EQ(file.error().message(), "manifest " + manifest.string() + ": " + c.refusal);
      continue;
    }
    ASSERT_TRUE(file.has_value()) << file.error().message();
    std::ofstream(manifest, std::ios::app) << std::string(c.sizeWhenRead - c.sizeAtOpen, 'g');
    std::expected<std::string, Error> bytes = file->read();
    if (c.refusal == nullptr) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
      EXPECT_EQ(bytes->size(), c.sizeWhenRead);
    } else {
      ASSERT_FALSE(bytes.has_value()) << "read " << bytes->size() << " bytes";
      EXPECT_TRUE(bytes.error().isRefusal());
      EXPECT_EQ(bytes.error().message(), "manifest " + manifest.string() + ": " + c.refusal);
    }
  }
}

TEST_F(ManifestFileTest, EveryManifestIsHeldToTheHandOffsLimit) {
  // Sparse: nothing is written, and nothing is read.
  fs::path manifest = writeManifest("");
  const std::string name = manifest.filename().string();
  fs::resize_file(manifest, kLargestManifestSize);
  std::expected<ManifestFile, Error> atTheLimit = ManifestFile::open(*directory, name, "manifest");
  EXPECT_TRUE(atTheLimit.has_value()) << atTheLimit.error().message();
  fs::resize_file(manifest, kLargestManifestSize + 1);
  std::expected<ManifestFile, Error> past = ManifestFile::open(*directory, name, "manifest");
  ASSERT_FALSE(past.has_value()) << "opened";
  EXPECT_EQ(past.error().message(), "manifest: is 1073741825 bytes, larger than a manifest may be (1073741824 bytes)");
}

TEST_F(ManifestFileTest, AClaimIsOneOpenFilesAtATimeAndGivenUpWhenItGoes) {
  fs::path manifest = writeManifest("{}");
  std::expected<ManifestFile, Error> other = open(manifest);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  std::optional<ShareClaim> claim;
  {
    std::expected<ManifestFile, Error> file = open(manifest);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    std::expected<ShareClaim, Error> taken = file->claim(*directory);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    EXPECT_TRUE(taken->held());
    claim.emplace(std::move(*taken));
    EXPECT_FALSE(taken->held()) << "moved from";
  }
  // The file it was taken through is closed; the claim holds on.
  std::expected<ShareClaim, Error> refused = other->claim(*directory);
  ASSERT_FALSE(refused.has_value()) << "claimed twice";
  EXPECT_TRUE(refused.error().isRefusal());
  EXPECT_EQ(refused.error().errorNumber(), EWOULDBLOCK);
  EXPECT_EQ(refused.error().message(),
            "manifest " + manifest.string() + ": the share is being taken by another receiver");

  claim.reset();
  std::expected<ShareClaim, Error> released = other->claim(*directory);
  EXPECT_TRUE(released.has_value()) << released.error().message();
}

// A symbolic link swapped in for the manifest between the look at it and its open (here
// by a thread that keeps exchanging the two names) is refused, and the open never
// reaches the link's target: no open of it is seen (inotify), however the race falls.
TEST_F(ManifestFileTest, ASymbolicLinkSwappedInBetweenTheLookAndTheOpenIsNeverFollowedIn20000Tries) {
  const fs::path manifest = writeManifest("{}");
  const fs::path target = writeFile(outside, "target.json", "{}");
  const fs::path link = share / "swapped-in";
  fs::create_symlink(target, link);
  FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN), 0);
  std::atomic<bool> stop = false;
  std::thread swapping([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, manifest.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int refused = 0;
  for (int attempt = 0; attempt < 20000; ++attempt) {
    if (!open(manifest).has_value()) ++refused;
  }
  stop = true;
  swapping.join();
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "the link's target was opened";
  EXPECT_GT(refused, 0) << "the link was never in the way";
}

// A claim moved over another that holds a share gives that share up, and holds the
// moved one's; a claim moved over itself holds on.
TEST_F(ManifestFileTest, AClaimMovedOverAHeldClaimReleasesTheFirstShare) {
  const fs::path first = writeManifest("{}"), second = writeManifest("{}");
  auto claimOf = [&](const fs::path& manifest) -> std::expected<ShareClaim, Error> {
    std::expected<ManifestFile, Error> file = open(manifest);
    if (!file) return std::unexpected(file.error());
    return file->claim(*directory);
  };
  std::expected<ShareClaim, Error> claim = claimOf(first);
  std::expected<ShareClaim, Error> other = claimOf(second);
  ASSERT_TRUE(claim.has_value() && other.has_value());
  *claim = std::move(*other);
  EXPECT_TRUE(claim->held());
  EXPECT_FALSE(other->held()) << "moved from";
  EXPECT_TRUE(claimOf(first).has_value()) << "the first share is still held";
  ShareClaim& self = *claim;
  *claim = std::move(self);
  EXPECT_TRUE(claim->held());
  std::expected<ShareClaim, Error> again = claimOf(second);
  ASSERT_FALSE(again.has_value()) << "the moved claim let its share go";
  EXPECT_EQ(again.error().errorNumber(), EWOULDBLOCK);
}

TEST_F(ManifestFileTest, AFileClaimedOnlyOnceItWasConsumedOrReplacedIsGone) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& manifest, const fs::path& outside);
  };
  const Case cases[] = {
      {"removed, as a consume removes it", [](const fs::path& manifest, const fs::path&) { fs::remove(manifest); }},
      {"replaced by another file",
       [](const fs::path& manifest, const fs::path& outside) {
         fs::rename(writeFile(outside, "replacement", "{}"), manifest);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path manifest = writeManifest("{}");
    // Opened while another receiver held the share, which then took it and let go.
    std::expected<ManifestFile, Error> waiting = open(manifest);
    ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
    {
      std::expected<ManifestFile, Error> holder = open(manifest);
      ASSERT_TRUE(holder.has_value()) << holder.error().message();
      std::expected<ShareClaim, Error> held = holder->claim(*directory);
      ASSERT_TRUE(held.has_value()) << held.error().message();
      c.change(manifest, outside);
    }
    std::expected<ShareClaim, Error> claim = waiting->claim(*directory);
    ASSERT_FALSE(claim.has_value()) << "a share taken twice";
    EXPECT_TRUE(claim.error().isRefusal());
    EXPECT_EQ(claim.error().errorNumber(), ENOENT);
    EXPECT_EQ(claim.error().message(),
              "manifest " + manifest.string() + ": is gone: the share was consumed or removed already");
  }
}

}  // namespace
}  // namespace zarvo
