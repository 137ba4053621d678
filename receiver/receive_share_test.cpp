// Receiving a share: what the extension hands off is received whole, wherever the user
// keeps the share directory; every hostile link and manifest is refused with its own
// reason and leaves the data home exactly as it was; and a missing place to look is a
// failure, not a refusal.
#include "receiver/receive_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "handoff_format/manifest.h"
#include "receiver/consume_share.h"
#include "testing/command_runner.h"
#include "testing/held_lock.h"
#include "testing/process_state_guard.h"
#include "testing/share_directory_fixture.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Drops the stored-copy flags, so that a test can compare the paths alone, in order.
Strings pathsOf(const std::vector<SharedFile>& files) {
  Strings paths;
  for (const SharedFile& file : files) paths.push_back(file.path);
  return paths;
}

class ReceiveShareTest : public testing::ShareDirectoryFixture {};

TEST_F(ReceiveShareTest, AShareTheExtensionHandedOffIsReceivedWhole) {
  fs::path userFile = writeFile(outside, "report 1 & 2.pdf", "%PDF");
  const std::string text = "a note with \"quotes\", a\nline break and caf\xc3\xa9";
  std::string link = shareThroughTheExtension(userFile, text);

  std::expected<ReceivedShare, Error> received = receiveShare(link);
  ASSERT_TRUE(received) << received.error().message();
  // The manifest path keeps the spelling the link gave it, whereas `location.directory`, checked
  // further down, is the resolved one.
  EXPECT_EQ(fs::path(received->manifestPath).parent_path(), share);
  ASSERT_EQ(received->files.size(), 2u);
  // The file lies outside the share directory, so it is listed without being marked as a stored
  // copy.
  EXPECT_EQ(received->files[0], (SharedFile{userFile.string(), false})) << "the user's own file";
  EXPECT_EQ(fs::path(received->files[1].path).parent_path(), share);
  EXPECT_TRUE(received->files[1].path.ends_with(".png")) << received->files[1].path;
  EXPECT_TRUE(received->files[1].storedCopy) << "the raw data the extension stored";
  EXPECT_EQ(received->texts, Strings{text});
  EXPECT_EQ(received->links, Strings{"https://example.com/a?b=c#d"});
  EXPECT_EQ(received->location.directory, fs::canonical(share).string());
  EXPECT_EQ(received->location.manifestName, fs::path(received->manifestPath).filename().string());
}

TEST_F(ReceiveShareTest, AwkwardStringsComeBackStringForString) {
  // These paths need not exist: a listed path that is no stored copy is still returned, byte for
  // byte.
  const Strings awkward = {"/tmp/sp ace/%41%/&=+#?/'\"/line\nbreak/caf\xc3\xa9/\xe6\x97\xa5.txt", "/"};
  // The last text is built with an explicit length of 10 (3 letters, the NUL, 6 letters), since
  // without it the string would end after "nul".
  const Strings texts = {"",
                         " ",
                         "% & = + # ?",
                         "'single' \"double\"",
                         "line\nbreak\r\n",
                         "\xf0\x9f\x98\x80",
                         std::string("nul\0inside", 10)};
  // The third link has the form of a hand-off link itself. It must come back as plain data and not
  // be followed.
  const Strings links = {"https://example.com/a%20b?q=%26&r=+#frag", "mailto:a@example.com",
                         "zarvo://share?manifest=/x"};
  fs::path manifest = writeManifest(manifestBytes(awkward, texts, links));
  std::expected<ReceivedShare, Error> received = receiveShare(linkTo(manifest));
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(pathsOf(received->files), awkward);
  EXPECT_EQ(received->texts, texts);
  EXPECT_EQ(received->links, links);
}

TEST_F(ReceiveShareTest, AShareDirectoryThatIsASymbolicLinkTheUserMadeIsAccepted) {
  // The user keeps the real directory elsewhere and links it into place.
  fs::path real = outside / "real shares";
  fs::create_directories(real);
  fs::remove_all(share);
  // Put where the share directory was, so the name has to be free first: hence the remove_all
  // above.
  fs::create_directory_symlink(real, share);
  fs::path copy = writeFile(real, newStoredFileName("png"), "bytes");
  // One file listed under two spellings, through the symbolic link and by its real path, so both
  // entries must be recognised as the same stored copy.
  std::string bytes = manifestBytes({(share / copy.filename()).string(), (real / copy.filename()).string()}, {}, {});
  fs::path manifest = writeManifestIn(real, bytes);

  // Named through the link, as the extension names it, or by the resolved path.
  for (const fs::path& named : {share / manifest.filename(), manifest}) {
    SCOPED_TRACE(named);
    // The share goes at the end of each turn and its claim with it. Without that, the second turn
    // would be refused, as both spellings lead to the same manifest.
    std::expected<ReceivedShare, Error> received = receiveShare(linkTo(named));
    ASSERT_TRUE(received) << received.error().message();
    EXPECT_EQ(received->location.directory, real.string());
    ASSERT_EQ(received->files.size(), 2u);
    EXPECT_TRUE(received->files[0].storedCopy) << "the link's path and the resolved one name the same directory";
    EXPECT_TRUE(received->files[1].storedCopy);
  }
}

TEST_F(ReceiveShareTest, ADataHomeWithDotSegmentsIsAcceptedAsTheExtensionUsesIt) {
  // The directory has to exist, because resolving "a/.." looks up "a" before it steps back. With
  // it, "<data home>/a/../." resolves to the data home itself.
  fs::create_directories(home.dataHome() / "a");
  testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (home.dataHome() / "a" / ".." / ".").string());
  fs::path manifest = writeManifest(manifestBytes({}, {"x"}, {}));
  // Joining path parts does not normalise them, so the dot segments reach the receiver in the link
  // just as they stand in the environment.
  std::string link = linkTo(home.dataHome() / "a" / ".." / "." / "ZarvoShare" / manifest.filename());
  std::expected<ReceivedShare, Error> received = receiveShare(link);
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(received->texts, Strings{"x"});
}

TEST_F(ReceiveShareTest, OnlyRegularFilesOfTheExtensionsNamesDirectlyInTheDirectoryAreStoredCopies) {
  fs::path copy = writeStoredCopy("png", "bytes");
  // Has a stored copy's name but lies in another directory, which shows that the name alone
  // decides nothing. It is also the target of the symbolic link below.
  fs::path sameNameElsewhere = writeFile(outside, copy.filename().string(), "bytes");
  fs::path userFileInside = writeFile(share, "notes.png", "mine");
  // Follows to a regular file, so this entry would count as a stored copy if links were followed.
  fs::path linkNamedAsACopy = share / newStoredFileName("txt");
  fs::create_symlink(sameNameElsewhere, linkNamedAsACopy);
  fs::path directoryNamedAsACopy = share / newStoredFileName("dat");
  fs::create_directory(directoryNamedAsACopy);
  // Only the name is made, never the file.
  fs::path missingCopy = share / newStoredFileName("jpeg");
  // Names a character away from a stored copy's, each a regular file of this user.
  const std::string uuid = newStoredFileName("x").substr(0, 36);
  std::string lowerCase = uuid;
  // The inner cast is needed because tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fs::path underscore = writeFile(share, uuid + "_png", "bytes");
  fs::path lowerCaseUUID = writeFile(share, lowerCase + ".png", "bytes");
  // This and the next file sit on either side of the limit: an extension of 16 characters still
  // counts, one of 17 does not.
  fs::path longestExtension = writeFile(share, uuid + "." + std::string(16, 'x'), "bytes");
  fs::path extensionTooLong = writeFile(share, uuid + "." + std::string(17, 'x'), "bytes");
  fs::path oneLetterExtension = writeFile(share, uuid + ".x", "bytes");
  fs::path manifestNamed = writeFile(share, "share-" + uuid + ".JSON", "bytes");
  // A file of another user with a stored copy's name, where this user may make one.
  fs::path othersCopy = writeStoredCopy("png", "another user's");
  // Giving a file away takes privilege. Where chown fails, the file stays this user's and is an
  // ordinary stored copy, so the expected value in the table follows this result instead of the
  // test being skipped.
  bool madeOthers = ::chown(othersCopy.c_str(), 65534, 65534) == 0;
  struct Case {
    fs::path path;
    bool storedCopy;
  };
  // The plain path and its "." and ".." spellings all resolve to the same copy and are marked each
  // time. The last row would also name it if ".." were merely struck out of the text, but
  // resolving fails at "missing", so it is not marked.
  const Case cases[] = {
      {copy, true},
      {underscore, false},
      {lowerCaseUUID, false},
      {longestExtension, true},
      {extensionTooLong, false},
      {oneLetterExtension, true},
      {manifestNamed, false},
      {othersCopy, !madeOthers},
      {share / ".." / "ZarvoShare" / copy.filename(), true},
      {share / "." / copy.filename(), true},
      {sameNameElsewhere, false},
      {userFileInside, false},
      {linkNamedAsACopy, false},
      {directoryNamedAsACopy, false},
      {missingCopy, false},
      {share / "missing" / ".." / copy.filename(), false},
  };
  Strings files;
  for (const Case& c : cases) files.push_back(c.path.string());
  std::expected<ReceivedShare, Error> received = receiveShare(linkTo(writeManifest(manifestBytes(files, {}, {}))));
  ASSERT_TRUE(received) << received.error().message();
  // Stops the test on a mismatch, as the loop below indexes both sequences with the same i.
  // Entries that are no stored copies must be kept, in their listed order, for the indexes to
  // match.
  ASSERT_EQ(received->files.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(received->files[i].path, cases[i].path.string());
    EXPECT_EQ(received->files[i].storedCopy, cases[i].storedCopy);
  }
}

// The message of a receive refused while another receiver holds the share.
std::string beingTaken(const fs::path& manifest) {
  // An error's message is its subject, a colon and the reason. The path appears here in full,
  // which matches as long as it is within the length that refusals show.
  return "manifest " + manifest.string() + ": the share is being taken by another receiver";
}

// Follows one claim through its whole life: held by the first share, moved to another, let go
// without consuming, taken again and finally consumed. Between these steps the same link is tried
// again to see who holds the share.
TEST_F(ReceiveShareTest, AShareIsHeldByOneReceiverUntilItIsConsumedOrLetGo) {
  fs::path copy = writeStoredCopy("png", "raw");
  fs::path manifest = writeManifest(manifestBytes({copy.string()}, {"t"}, {}));
  const std::string link = linkTo(manifest);
  // Tries the link once more and compares the whole error. The snapshots on either side show that
  // the refused attempt left the files as they were.
  auto expectRefused = [&](const std::string& why, int errorNumber, const std::string& message) {
    SCOPED_TRACE(why);
    const auto before = snapshot();
    std::expected<ReceivedShare, Error> refused = receiveShare(link);
    ASSERT_FALSE(refused.has_value()) << "taken again";
    EXPECT_TRUE(refused.error().isRefusal());
    EXPECT_EQ(refused.error().errorNumber(), errorNumber);
    EXPECT_EQ(refused.error().message(), message);
    EXPECT_EQ(snapshot(), before);
  };

  // Declared outside the block so that the claim moved into it outlives `first`, the share it came
  // from.
  std::optional<ReceivedShare> holder;
  {
    std::expected<ReceivedShare, Error> first = receiveShare(link);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_TRUE(first->claim.held());
    expectRefused("while the first lives", EWOULDBLOCK, beingTaken(manifest));
    // From here `holder` keeps the lock. Destroying the moved-from `first` at the end of the block
    // must not release it, which the refusal after the block proves.
    holder.emplace(std::move(*first));
    // Moved from: it holds no claim, and consuming it removes nothing.
    EXPECT_FALSE(first->claim.held());
    const auto before = snapshot();
    // The moved-from share may still carry names and paths, so consuming has to depend on the
    // claim: without one it fails and the files stay.
    std::expected<std::vector<std::string>, Error> consumed = consumeShare(*first);
    ASSERT_FALSE(consumed.has_value()) << "a moved-from share consumed";
    EXPECT_NE(consumed.error().message().find("holds no claim on its manifest"), std::string::npos)
        << consumed.error().message();
    EXPECT_EQ(snapshot(), before);
  }
  expectRefused("while the value it was moved into lives", EWOULDBLOCK, beingTaken(manifest));

  // Destroys the share and with it the claim. The manifest and the copy stay on disk, so the next
  // receive finds them complete.
  holder.reset();
  std::expected<ReceivedShare, Error> again = receiveShare(link);
  ASSERT_TRUE(again.has_value()) << "let go without consuming, the share is anyone's: " << again.error().message();
  std::expected<std::vector<std::string>, Error> consumed = consumeShare(*again);
  ASSERT_TRUE(consumed.has_value()) << consumed.error().message();
  // The result lists what was consumed, the manifest first and then its stored copy.
  EXPECT_EQ(*consumed, (std::vector<std::string>{manifest.string(), copy.string()}));
  // `again` is still alive here, yet the answer is not EWOULDBLOCK: the manifest's name is gone,
  // so the attempt ends with errno 0 before any question of a claim.
  expectRefused("once consumed", 0, "manifest " + manifest.string() + ": does not exist");
}

TEST_F(ReceiveShareTest, AShareAnotherProcessHoldsIsRefused) {
  // The lock of the other process depends on the flock program, so without it there is nothing to
  // test against.
  if (!testing::onPath("flock")) GTEST_SKIP() << "flock (util-linux) is not installed";
  fs::path manifest = writeManifest(manifestBytes({}, {"t"}, {}));
  {
    // Holds the lock for this block only. The receive after the block succeeds, which shows that a
    // refused attempt leaves no claim of its own behind.
    testing::HeldLock otherReceiver(manifest, testing::HeldLock::Kind::exclusive);
    ASSERT_TRUE(otherReceiver.held());
    std::expected<ReceivedShare, Error> refused = receiveShare(linkTo(manifest));
    ASSERT_FALSE(refused.has_value()) << "taken while another process held it";
    EXPECT_EQ(refused.error().message(), beingTaken(manifest));
  }
  std::expected<ReceivedShare, Error> received = receiveShare(linkTo(manifest));
  EXPECT_TRUE(received.has_value()) << received.error().message();
}

TEST_F(ReceiveShareTest, NoShareDirectoryIsARefusalAndNoPlaceForOneAFailure) {
  fs::path manifest = writeManifest(manifestBytes({}, {"x"}, {}));
  // Made while the manifest exists and kept as text, so it still names the old path after the file
  // and the directory are removed.
  std::string link = linkTo(manifest);
  fs::remove(manifest);
  fs::remove_all(share);
  // The share directory is opened before the manifest's own directory is resolved, so the message
  // speaks of the share directory and not of a path that cannot be resolved.
  std::expected<ReceivedShare, Error> missing = receiveShare(link);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isRefusal());
  EXPECT_NE(missing.error().message().find("the share directory"), std::string::npos) << missing.error().message();
  EXPECT_FALSE(fs::exists(share)) << "the receiver creates nothing";

  testing::ScopedEnvironment environment;
  // A relative XDG_DATA_HOME does not count, and with HOME unset as well there is no place to
  // look. The fault then lies with the environment and not with the link, hence a failure.
  environment.set("XDG_DATA_HOME", "relative");
  environment.set("HOME", std::nullopt);
  std::expected<ReceivedShare, Error> nowhere = receiveShare(link);
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().isRefusal());
  EXPECT_NE(nowhere.error().message().find("neither XDG_DATA_HOME nor HOME"), std::string::npos)
      << nowhere.error().message();
}

// One hostile link or manifest: how to make it, and what its refusal must say.
struct HostileCase {
  const char* name;
  // Called in the loop just before its case is tried, so a skipped case creates no files.
  std::function<std::string()> make;  // Returns the link.
  // A part of the message, not the whole, so that a case need not spell out the path it made.
  std::string reason;
  // Set where making the case takes root, such as giving a file to another user.
  bool needsRoot = false;
};

class HostileShareTest : public testing::ShareDirectoryFixture {
 protected:
  // A manifest that would be accepted as it stands. Cases that use it differ from a good share in
  // one point only, so the refusal can be put down to that point.
  std::string validBytes() const { return manifestBytes({"/tmp/a"}, {"t"}, {"https://example.com"}); }
  std::string linkToValidManifest() const { return linkTo(writeManifest(validBytes())); }
  std::string linkWithManifestBytes(const std::string& bytes) const { return linkTo(writeManifest(bytes)); }
  // A manifest listing a stored copy, and the second name in the share directory that a
  // user's ln gave it.
  std::pair<fs::path, fs::path> twiceNamed() const {
    // It lists a stored copy, so a refusal that still consumed something would show in the
    // snapshot as a missing file.
    fs::path manifest = writeManifest(manifestBytes({writeStoredCopy("png", "copy").string()}, {}, {}));
    fs::path second = share / newManifestFileName();
    fs::create_hard_link(manifest, second);
    return {manifest, second};
  }
};

TEST_F(HostileShareTest, EveryHostileLinkOrManifestIsRefusedWithItsReasonAndNothingChanges) {
  // The three array members without braces or version, so that a case can put its own opening
  // before them and add members or the closing brace after them.
  const std::string good = R"("files":[],"text":[],"urls":[])";
  // Each entry makes its link, and any files it needs, and names the reason expected. Where a link
  // is spoiled by editing its text, the edit relies on its fixed start: dropping 5 characters
  // removes "zarvo" and leaves "://share?...".
  const std::vector<HostileCase> cases = {
      {"a manifest in another directory", [&] { return linkTo(writeManifestIn(outside, validBytes())); },
       "not in the share directory"},
      {"\"..\" segments that lead out of the share directory",
       [&] {
         fs::path manifest = writeManifestIn(home.dataHome(), validBytes());
         // Starts in the share directory but resolves to its parent, so a check of the path's
         // beginning alone would let it through.
         return linkTo(share / ".." / manifest.filename());
       },
       "lies in " /* the data home */},
      {"\"..\" through a directory that is not there",
       [&] { return linkTo(share / "gone" / ".." / newManifestFileName()); }, "which cannot be resolved"},
      {"an empty query item after", [&] { return linkToValidManifest() + "&"; }, "has an empty query item"},
      {"an empty query item before",
       [&] {
         std::string link = linkToValidManifest();
         return link.insert(link.find('?') + 1, "&");
       },
       "has an empty query item"},
      {"a symbolic link in the share directory pointing outside",
       [&] {
         // The target is a valid manifest, so the only thing wrong is that the name in the share
         // directory is a link.
         fs::path target = writeManifestIn(outside, validBytes());
         fs::path name = share / newManifestFileName();
         fs::create_symlink(target, name);
         return linkTo(name);
       },
       "is a symbolic link, not a regular file"},
      {"a FIFO",
       [&] {
         // With no writer, a plain open for reading would wait here for ever, which is why the
         // loop below runs each receive under a time limit.
         fs::path name = share / newManifestFileName();
         ::mkfifo(name.c_str(), 0600);
         return linkTo(name);
       },
       "is a FIFO, not a regular file"},
      {"a directory",
       [&] {
         fs::path name = share / newManifestFileName();
         fs::create_directory(name);
         return linkTo(name);
       },
       "is a directory, not a regular file"},
      {"a file of another owner",
       [&] {
         fs::path manifest = writeManifest(validBytes());
         // Checked, because if the owner did not change, the manifest would be a good one and the
         // case would test nothing.
         EXPECT_EQ(::chown(manifest.c_str(), 4242, 4242), 0);
         return linkTo(manifest);
       },
       "belongs to user 4242, not to this user", /*needsRoot=*/true},
      {"a file others can write", [&] { return linkTo(writeFile(share, newManifestFileName(), validBytes(), 0620)); },
       "can be written by others than its owner (mode 0620)"},
      {"a name that is not share-<UUID>.json", [&] { return linkTo(writeFile(share, "notes.json", validBytes())); },
       "is not named share-<UUID>.json"},
      {"a lower-case UUID",
       [&] {
         std::string name = newManifestFileName();
         // "share-" and ".json" are in lower case already, so only the letters of the UUID change.
         for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return linkTo(writeFile(share, name, validBytes()));
       },
       "is not named share-<UUID>.json"},
      {"a manifest that is not there", [&] { return linkTo(share / newManifestFileName()); }, "does not exist"},
      {"two \"manifest\" items",
       [&] { return linkToValidManifest() + "&manifest=" + (share / newManifestFileName()).string(); },
       "has 2 \"manifest\" query items, not one"},
      {"a fragment", [&] { return linkToValidManifest() + "#top"; }, "has a fragment"},
      {"a wrong scheme", [&] { return "https" + linkToValidManifest().substr(5); },
       "has the scheme https, not \"zarvo\""},
      {"a wrong host",
       [&] {
         std::string link = linkToValidManifest();
         return link.replace(link.find("share"), 5, "other");
       },
       "has the host other, not \"share\""},
      {"an encoded NUL", [&] { return "zarvo://share?manifest=" + writeManifest(validBytes()).string() + "%00.png"; },
       "holding an encoded NUL byte"},
      {"a relative path", [&] { return "zarvo://share?manifest=ZarvoShare/" + newManifestFileName(); },
       "has a manifest path that is not absolute"},
      {"a newer version", [&] { return linkWithManifestBytes(manifestOpening(kManifestVersion + 1) + good + "}"); },
       "\"version\" is " + std::to_string(kManifestVersion + 1) + ": written by a newer version"},
      {"version \"1\"", [&] { return linkWithManifestBytes("{\"version\":\"1\"," + good + "}"); },
       "\"version\" is a string, not the integer 1"},
      {"a missing member", [&] { return linkWithManifestBytes(R"({"version":1,"files":[],"text":[]})"); },
       "member \"urls\" is missing"},
      {"a \"files\" string that is relative",
       [&] { return linkWithManifestBytes(R"({"version":1,"files":["a.pdf"],"text":[],"urls":[]})"); },
       "\"files\"[0] is not an absolute path: a.pdf"},
      {"a manifest over the size limit",
       [&] {
         fs::path manifest = writeManifest(validBytes());
         // One byte over the limit, 1073741824 + 1 = 1073741825, the smallest size that must be
         // refused. Both numbers appear in the message.
         fs::resize_file(manifest, kLargestManifestSize + 1);  // Sparse: nothing is written.
         return linkTo(manifest);
       },
       "is 1073741825 bytes, larger than a manifest may be (1073741824 bytes)"},
      {"deeply nested JSON",
       [&] {
         // The brackets balance, so the text is well-formed JSON and the nesting is what gets it
         // refused.
         return linkWithManifestBytes(manifestOpening() + good + ",\"x\":" + std::string(100000, '[') +
                                      std::string(100000, ']') + "}");
       },
       "is nested deeper than 32 levels"},
      {"text after the manifest", [&] { return linkWithManifestBytes(validBytes() + "\n{}"); }, "is not valid JSON"},
      // A share is taken once: under neither of two names, whoever made the second.
      {"a manifest with a second name in the share directory", [&] { return linkTo(twiceNamed().first); },
       "has 2 names (hard links), and a share is taken once"},
      {"the second name of a manifest", [&] { return linkTo(twiceNamed().second); },
       "remove its other names (a hard-link backup such as cp -al of the home makes them"},
      {"a manifest with a name in a backup and a third one",
       [&] {
         fs::path manifest = writeManifest(validBytes());
         // A name outside the share directory counts too: with the original and the one made next,
         // the file has 3 names.
         fs::create_hard_link(manifest, outside / "backup.json");
         fs::create_hard_link(manifest, share / newManifestFileName());
         return linkTo(manifest);
       },
       "has 3 names"},
  };

  // Collected rather than skipped at once, so that the remaining cases still run and the report at
  // the end names those left out.
  std::vector<std::string> skipped;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      skipped.push_back(c.name);
      continue;
    }
    // Made before the snapshot, so that the case's own files belong to the state that must not
    // change. Files of earlier cases are still there, which is why the snapshot is taken anew each
    // time.
    std::string link = c.make();
    std::map<std::string, std::string> before = snapshot();
    // In a thread of its own, so that a read that blocks (on a FIFO) fails the test
    // instead of hanging it.
    auto received = std::async(std::launch::async, [link] { return receiveShare(link); });
    if (received.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      for (const auto& entry : fs::directory_iterator(share)) {
        // Opening the FIFO for writing releases a reader waiting in open, and closing it gives
        // that reader an end of file. This has to happen before get() below, which would otherwise
        // wait for ever. O_NONBLOCK keeps this open from waiting in its turn: with no reader it
        // fails, and closing -1 does nothing but return an error.
        if (entry.is_fifo()) ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK));
      }
      ADD_FAILURE() << "the receiver blocked";
    }
    std::expected<ReceivedShare, Error> refused = received.get();
    ASSERT_FALSE(refused) << "accepted " << link;
    // A plain failure would not do: each of these cases is the link's or the manifest's fault and
    // has to be reported as such.
    EXPECT_TRUE(refused.error().isRefusal()) << refused.error().message();
    std::string message = refused.error().message();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // Text taken from a link or a manifest may end up in the message, and must not break it into
    // several lines.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    EXPECT_EQ(snapshot(), before) << "a refusal removes or changes nothing";
  }
  if (!skipped.empty()) {
    // Reached only after all the cases that could be made have run, so their failures are already
    // recorded.
    GTEST_SKIP() << "not root, so these cases could not be made: " << ::testing::PrintToString(skipped);
  }
}

}  // namespace
}  // namespace zarvo
