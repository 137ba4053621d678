// What the command tells of a share after the hand-off: the members of a manifest
// counted, whatever its strings hold, and each attachment that gave nothing named, from
// what its bytes became and what the host recorded as it delivered them; and, through
// the platform's file-system seam, inputs that end before the size they reported,
// played through the extension.
#include "share_command/share_shortfalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "base/file_system.h"
#include "handoff_format/hand_off_link.h"
#include "testing/file_fixtures.h"
#include "testing/run_extension.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Expect = PlannedAttachment::Expect;

class ShareShortfallsTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = scratch.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // An argument given as --text, which cannot give nothing.
  PlannedAttachment text(const std::string& value) {
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::text, value});
    return {.expect = Expect::text, .given = &given};
  }

  // A source of `bytes` in a file named `name`, held by the fixture as a plan holds its
  // sources. A helper that returns a value cannot ASSERT: one that cannot be opened
  // throws, which fails the test.
  FileDataSource* source(const std::string& name, const std::string& bytes) {
    auto opened = FileDataSource::open(FileSystem::kernel(), write(name, bytes), {});
    if (!opened) throw std::runtime_error(opened.error().message());
    return sources.emplace_back(std::move(*opened)).get();
  }

  // A --data attachment under a text type whose bytes the extension has read.
  PlannedAttachment readText(const std::string& name, const std::string& bytes) {
    const ItemArgument& given =
        arguments.emplace_back(ItemArgument{ItemArgument::Kind::data, "public.plain-text=" + name});
    FileDataSource* read = source(name, bytes);
    EXPECT_TRUE(read->readAll());
    return {.expect = Expect::fromBytes, .given = &given, .source = read};
  }

  // A --data attachment stored as a file, or whose store failed on a missing directory.
  PlannedAttachment stored(const std::string& name, bool succeeds) {
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::data, "public.png=" + name});
    FileDataSource* copied = source(name, "bytes");
    fs::path destination = succeeds ? scratch.path() / (name + ".png") : scratch.path() / "missing" / "copy.png";
    EXPECT_EQ(copied->writeTo(destination).has_value(), succeeds);
    return {.expect = Expect::stored, .given = &given, .source = copied};
  }

  testing::TemporaryDirectory scratch;
  std::deque<ItemArgument> arguments;  // Stable addresses for `given`.
  std::vector<std::shared_ptr<FileDataSource>> sources;
};

TEST_F(ShareShortfallsTest, MembersAreCountedWhateverTheirStringsHold) {
  struct Case {
    const char* json;
    std::size_t files, texts, links;
  };
  const Case cases[] = {
      {R"({"version":1,"files":["/a","/b"],"text":["x"],"urls":[]})", 2, 1, 0},
      {R"({"urls":["https://a"],"text":[],"version":1,"files":[]})", 0, 0, 1},
      {R"({"text":["a\"b","c\\","\\\"","]","[{","\",\"files\":[\""],"files":[],"urls":[],"version":1})", 0, 6, 0},
      {R"({"other":["x","y"],"files":["/f"],"text":[],"urls":[],"version":1})", 1, 0, 0},
      {R"( { "files" : [ "/a" , "/b" ] , "text" : [ ] , "urls" : [ "u:" ] , "version" : 1 } )", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::expected<ManifestCounts, Error> counts = countManifestMembers(FileSystem::kernel(), write("m.json", c.json));
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->files, c.files);
    EXPECT_EQ(counts->texts, c.texts);
    EXPECT_EQ(counts->links, c.links);
  }
  for (const char* broken : {R"({"text":["open)", R"({"text":["a"])", R"({"text":["a"]}})"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(countManifestMembers(FileSystem::kernel(), write("m.json", broken)));
  }
  EXPECT_FALSE(countManifestMembers(FileSystem::kernel(), scratch.path() / "gone.json"))
      << "a manifest a receiver took away already";
}

constexpr const char* kNoUTF8 = "its bytes are not valid UTF-8 text";

TEST_F(ShareShortfallsTest, EachAttachmentThatGaveNothingIsNamedWithItsReason) {
  SharePlan plan;
  plan.attachments = {text("a note"), readText("long.txt", "a long text"), readText("bad.txt", "bad"),
                      stored("photo", true), stored("lost", false)};
  std::vector<LostAttachment> lost = lostAttachments(plan, {.turnedDown = {{2, kNoUTF8}}}, true);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].argument, "--data public.plain-text=bad.txt");
  EXPECT_EQ(lost[0].reason, kNoUTF8);
  EXPECT_EQ(lost[1].argument, "--data public.png=lost");
  EXPECT_NE(lost[1].reason.find("No such file or directory"), std::string::npos) << lost[1].reason;
  EXPECT_FALSE(lost[1].partialFile) << "the failed store made no file";
}

// What the host recorded names each attachment alone, whether texts of one length
// stand beside it, the item's own text stands in its place, or nothing was handed off;
// a stored copy gone before the hand-off counts only at one.
TEST_F(ShareShortfallsTest, WhatTheHostRecordedNamesEachAttachmentAlone) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;  // --data texts: file, bytes.
    std::optional<std::string> contentText;
    HostItemChanges changes;
    bool handedOff;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"texts of one length",
       {{"one.txt", "same"}, {"two.txt", "also"}},
       {},
       {.turnedDown = {{1, kNoUTF8}}},
       true,
       {"--data public.plain-text=two.txt"}},
      {"the item's own text in place of every attachment",
       {{"bad.txt", "not what was shared"}},
       "instead",
       {.turnedDown = {{0, kNoUTF8}}},
       true,
       {"--data public.plain-text=bad.txt"}},
      {"withheld and turned down, withheld first",
       {{"w.txt", "w"}},
       {},
       {.withheld = {{0, "held back"}}, .turnedDown = {{0, kNoUTF8}}},
       true,
       {"--data public.plain-text=w.txt"}},
      {"nothing handed off",
       {{"bad.txt", "bad"}},
       {},
       {.turnedDown = {{0, kNoUTF8}}},
       false,
       {"--data public.plain-text=bad.txt"}},
      {"an attachment the host does not know", {{"a.txt", "a"}}, {}, {.turnedDown = {{7, kNoUTF8}}}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharePlan plan;
    for (const auto& [name, bytes] : c.texts) plan.attachments.push_back(readText(name, bytes));
    plan.contentText = c.contentText;
    std::vector<std::string> named;
    for (const LostAttachment& lost : lostAttachments(plan, c.changes, c.handedOff)) named.push_back(lost.argument);
    EXPECT_EQ(named, c.named);
  }
}

TEST_F(ShareShortfallsTest, AStoredCopyGoneBeforeTheHandOffIsLost) {
  SharePlan plan;
  plan.attachments = {stored("photo", true)};
  fs::remove(scratch.path() / "photo.png");
  EXPECT_TRUE(lostAttachments(plan, {}, false).empty()) << "nothing was handed off that names it";
  std::vector<LostAttachment> lost = lostAttachments(plan, {}, true);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].reason.find("was gone before the hand-off"), std::string::npos) << lost[0].reason;
}

// A source opened for the plan whose bytes the extension never asked for has no
// outcome to tell: it is named all the same, with a reason.
TEST_F(ShareShortfallsTest, AnAttachmentWhoseBytesWereNeverReadIsNamedWithAReason) {
  struct Case {
    const char* argument;
    Expect expect;
    const char* reason;
  };
  const Case cases[] = {
      {"public.plain-text=unread.txt", Expect::fromBytes, "was not read"},
      {"public.png=unread.png", Expect::stored, "was not stored: there was no share directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::data, c.argument});
    std::string argument = c.argument;
    FileDataSource* unread = source(argument.substr(argument.find('=') + 1), "never read");
    SharePlan plan;
    plan.attachments = {text("a note"), {.expect = c.expect, .given = &given, .source = unread}};
    ASSERT_EQ(unread->outcome().state, FileDataSource::Outcome::State::unread);
    std::vector<LostAttachment> lost = lostAttachments(plan, {}, true);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].argument, "--data " + argument);
    EXPECT_EQ(lost[0].reason, c.reason);
    EXPECT_FALSE(lost[0].partialFile);
  }
}

// The manifest that a run of the extension handed off, counted as the command counts
// it; none, having failed the test, when the run handed off none that can be counted.
std::optional<HandedOffManifest> handedOffManifest(const testing::ExtensionRun& run) {
  if (run.record.hostOpened.size() != 1) {
    ADD_FAILURE() << run.record.hostOpened.size() << " links opened, not 1";
    return std::nullopt;
  }
  std::expected<std::string, Error> path = manifestPathOfHandOffLink(run.record.hostOpened[0]);
  std::expected<ManifestCounts, Error> counts =
      path ? countManifestMembers(FileSystem::kernel(), *path)
           : std::expected<ManifestCounts, Error>(std::unexpected(path.error()));
  if (!counts) {
    ADD_FAILURE() << counts.error().message();
    return std::nullopt;
  }
  return HandedOffManifest{*path, *counts};
}

// A file system on which the files named in `names` end early: a read, or the kernel's
// copy, of a descriptor opened on one reports the end once half the bytes the file
// holds were given, whatever size it reports.
class InputsEndEarly final : public FileSystem {
 public:
  explicit InputsEndEarly(std::set<std::string> names) : names_(std::move(names)) {}

  int open(const char* path, int flags, mode_t mode) override {
    int fd = FileSystem::open(path, flags, mode);
    struct stat status {};
    if (fd >= 0 && names_.contains(fs::path(path).filename().string()) && FileSystem::fstat(fd, &status) == 0) {
      std::lock_guard lock(mutex_);
      left_[fd] = static_cast<std::size_t>(status.st_size / 2);
    }
    return fd;
  }
  int close(int fd) override {
    {
      std::lock_guard lock(mutex_);
      left_.erase(fd);
    }
    return FileSystem::close(fd);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    size = allowed(fd, size);
    if (size == 0) return 0;
    return given(fd, FileSystem::read(fd, buffer, size));
  }
  ssize_t copyFileRange(int in, int out, std::size_t size) override {
    size = allowed(in, size);
    if (size == 0) return 0;
    return given(in, FileSystem::copyFileRange(in, out, size));
  }
  ssize_t splice(int in, int out, std::size_t size) override {
    size = allowed(in, size);
    if (size == 0) return 0;
    return given(in, FileSystem::splice(in, out, size));
  }

 private:
  std::size_t allowed(int fd, std::size_t size) {
    std::lock_guard lock(mutex_);
    auto found = left_.find(fd);
    return found == left_.end() ? size : std::min(size, found->second);
  }
  ssize_t given(int fd, ssize_t count) {
    std::lock_guard lock(mutex_);
    if (auto found = left_.find(fd); found != left_.end() && count > 0)
      found->second -= static_cast<std::size_t>(count);
    return count;
  }

  const std::set<std::string> names_;
  std::mutex mutex_;
  std::map<int, std::size_t> left_;  // Bytes still to give, by descriptor.
};

// --data inputs that end before the size they reported, played through the extension:
// a text read into memory, and stored files copied by reading and by the kernel. Each
// is named as truncated and reaches the manifest not at all, never as shorter bytes;
// what else was shared is handed off.
TEST(InputEndsEarlyTest, AnInputThatEndsEarlyIsNamedAsTruncatedNeverHandedOffShorter) {
  testing::TemporaryDataHome home;
  testing::TemporaryDirectory inputs;
  struct Input {
    const char* name;
    const char* type;
    std::size_t size;
  };
  const Input given[] = {
      {"note.txt", "public.plain-text", 64},              // Read into memory.
      {"small.png", "public.png", 1000},                  // Copied by reading.
      {"large.png", "public.png", std::size_t{1} << 20},  // Copied by the kernel.
  };
  CommandLine line;
  std::set<std::string> names;
  for (const Input& input : given) {
    std::ofstream(inputs.path() / input.name, std::ios::binary)
        << (input.size == 64 ? std::string(input.size, 't') : testing::binaryBytes(input.size));
    line.items.push_back(
        {ItemArgument::Kind::data, std::string(input.type) + "=" + (inputs.path() / input.name).string()});
    names.insert(input.name);
  }
  line.items.push_back({ItemArgument::Kind::text, "handed off all the same"});
  InputsEndEarly endsEarly(names);
  std::expected<SharePlan, Error> plan = planShare(line, {.files = &endsEarly});
  ASSERT_TRUE(plan) << plan.error().message();
  plan->script.hostOpens = HostOpens::opened;

  testing::ExtensionRun run = testing::runExtension(plan->script);
  std::optional<HandedOffManifest> handedOff = handedOffManifest(run);
  ASSERT_TRUE(handedOff);
  nlohmann::json manifest = nlohmann::json::parse(testing::readFile(handedOff->path));
  EXPECT_EQ(manifest["text"], nlohmann::json({"handed off all the same"}));
  EXPECT_EQ(manifest["files"], nlohmann::json::array()) << "no shorter copy is handed off";

  std::vector<LostAttachment> lost = lostAttachments(*plan, run.record.itemChanges, true);
  ASSERT_EQ(lost.size(), std::size(given));
  for (std::size_t index = 0; index < lost.size(); ++index) {
    const Input& input = given[index];
    SCOPED_TRACE(input.name);
    const std::string path = (inputs.path() / input.name).string();
    EXPECT_EQ(lost[index].argument, "--data " + std::string(input.type) + "=" + path);
    EXPECT_EQ(lost[index].reason, path + ": was truncated while it was shared (it yielded " +
                                      std::to_string(input.size / 2) + " of its " + std::to_string(input.size) +
                                      " bytes)");
  }
}

// Texts that the host made UTF-8 of UTF-16 are in the manifest at their own length,
// which is not that of the bytes read: played through the extension, a share of such
// texts beside texts that are no UTF-8, of the lengths that would mislead a count by the
// bytes read, names the texts that gave nothing and only those.
TEST(HostConvertedTextTest, ATextMadeOfUTF16IsKnownInTheManifestByTheLengthOfItsUTF8) {
  testing::TemporaryDataHome home;
  testing::TemporaryDirectory inputs;
  const std::pair<const char*, std::string> given[] = {
      // "hi": 6 bytes read, 2 in the manifest.
      {"public.utf16-plain-text", std::string("\xFE\xFF\x00h\x00i", 6)},
      // No UTF-8, 2 bytes like "hi", and 6 like the bytes read of it.
      {"public.plain-text", "\xFF\xFE"},
      {"public.plain-text", "\xFFsixby"},
      // Bytes that are no UTF-16, withheld by the host.
      {"public.utf16-external-plain-text", std::string("\x00h\x00", 3)},
  };
  const char* const lostBecause[] = {
      nullptr, kNoUTF8, kNoUTF8,
      "its bytes are not valid UTF-16 text: they are an odd number (3), and UTF-16 comes in code units of two bytes"};
  CommandLine line;
  std::vector<std::string> expected;
  for (std::size_t index = 0; index < std::size(given); ++index) {
    fs::path path = inputs.path() / ("input" + std::to_string(index));
    std::ofstream(path, std::ios::binary) << given[index].second;
    line.items.push_back({ItemArgument::Kind::data, given[index].first + ("=" + path.string())});
    if (lostBecause[index]) expected.push_back(line.items.back().name() + ": " + lostBecause[index]);
  }
  std::expected<SharePlan, Error> plan = planShare(line, {});
  ASSERT_TRUE(plan) << plan.error().message();
  plan->script.hostOpens = HostOpens::opened;
  testing::ExtensionRun run = testing::runExtension(plan->script);
  std::optional<HandedOffManifest> handedOff = handedOffManifest(run);
  ASSERT_TRUE(handedOff);
  EXPECT_EQ(nlohmann::json::parse(testing::readFile(handedOff->path))["text"], nlohmann::json({"hi"}));

  for (bool linkGoesOut : {true, false}) {
    SCOPED_TRACE(linkGoesOut ? "handed off" : "not handed off");
    std::vector<std::string> named;
    for (const LostAttachment& lost : lostAttachments(*plan, run.record.itemChanges, linkGoesOut)) {
      named.push_back(lost.argument + ": " + lost.reason);
    }
    EXPECT_EQ(named, expected) << "what the host recorded at delivery names them either way";
  }
}

}  // namespace
}  // namespace zarvo
