// What the command tells of a share after the hand-off: the members of a manifest
// counted at a glance, whatever its strings hold, and each attachment that gave nothing
// named, from what its bytes became and what reached the manifest.
#include "host/share_outcome.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Expect = PlannedAttachment::Expect;

class ShareOutcomeTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = scratch.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // An argument given as --text, which cannot give nothing.
  PlannedAttachment text(const std::string& value) {
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::text, value});
    return {.expect = Expect::text, .given = &given, .payload = value};
  }

  // A --data attachment under a text type whose bytes the extension has read.
  PlannedAttachment readText(const std::string& name, const std::string& bytes) {
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::data, "public.plain-text=" + name});
    auto source = FileDataSource::open(write(name, bytes), {});
    EXPECT_TRUE(source && (*source)->readAll());
    return {.expect = Expect::fromBytes, .given = &given, .type = "public.text", .source = *source};
  }

  // A --data attachment stored as a file, or whose store failed on a missing directory.
  PlannedAttachment stored(const std::string& name, bool succeeds) {
    const ItemArgument& given = arguments.emplace_back(ItemArgument{ItemArgument::Kind::data, "public.png=" + name});
    auto source = FileDataSource::open(write(name, "bytes"), {});
    fs::path destination = succeeds ? scratch.path() / (name + ".png") : scratch.path() / "missing" / "copy.png";
    (*source)->writeTo(destination);
    return {.expect = Expect::stored, .given = &given, .type = "public.png", .source = *source};
  }

  HandedOffManifest manifest(const std::string& json) {
    fs::path path = write("share.json", json);
    std::expected<ManifestCounts, Error> counts = countManifestMembers(path);
    EXPECT_TRUE(counts) << counts.error().message();
    return {path, counts ? std::optional(*counts) : std::nullopt};
  }

  testing::TemporaryDirectory scratch;
  std::deque<ItemArgument> arguments;  // Stable addresses for `given`.
};

TEST_F(ShareOutcomeTest, MembersAreCountedWhateverTheirStringsHold) {
  struct Case {
    const char* json;
    std::size_t files, texts, links;
  };
  const Case cases[] = {
      {R"({"version":1,"files":["/a","/b"],"text":["x"],"urls":[]})", 2, 1, 0},
      {R"({"urls":["https://a"],"text":[],"version":1,"files":[]})", 0, 0, 1},
      {R"({"text":["a\"b","c\\","\\\"","]","[{","\",\"files\":[\""],"files":[],"urls":[],"version":1})", 0, 6, 0},
      {R"({"other":["x","y"],"files":["/f"],"text":[],"urls":[],"version":1})", 1, 0, 0},
      {R"( { "files" : [ "/a" , "/b" ] , "text" : [ ] , "urls" : [ "u" ] , "version" : 1 } )", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::expected<ManifestCounts, Error> counts = countManifestMembers(write("m.json", c.json));
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->files, c.files);
    EXPECT_EQ(counts->texts, c.texts);
    EXPECT_EQ(counts->links, c.links);
  }
  for (const char* broken : {R"({"text":["open)", R"({"text":["a"])", R"({"text":["a"]}})"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(countManifestMembers(write("m.json", broken)));
  }
  EXPECT_FALSE(countManifestMembers(scratch.path() / "gone.json")) << "a manifest a receiver took away already";
}

TEST_F(ShareOutcomeTest, EachAttachmentThatGaveNothingIsNamedWithItsReason) {
  SharePlan plan;
  plan.attachments = {text("a note"), readText("long.txt", "a long text"), readText("bad.txt", "bad"),
                      stored("photo", true), stored("lost", false)};
  std::string photo = (scratch.path() / "photo.png").string();
  std::vector<LostAttachment> lost = lostAttachments(
      plan, manifest(R"({"version":1,"files":[")" + photo + R"("],"text":["a note","a long text"],"urls":[]})"));
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].argument, "--data public.plain-text=bad.txt");
  EXPECT_EQ(lost[0].reason, "its bytes are not valid UTF-8 text");
  EXPECT_EQ(lost[1].argument, "--data public.png=lost");
  EXPECT_NE(lost[1].reason.find("No such file or directory"), std::string::npos) << lost[1].reason;
  EXPECT_FALSE(lost[1].partialFile) << "the failed store made no file";
}

TEST_F(ShareOutcomeTest, TextsOfOneLengthThatCannotBeToldApartAreNamedTogether) {
  SharePlan plan;
  plan.attachments = {readText("one.txt", "same"), readText("two.txt", "also")};
  std::vector<LostAttachment> lost =
      lostAttachments(plan, manifest(R"({"version":1,"files":[],"text":["same"],"urls":[]})"));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].argument, "--data public.plain-text=one.txt or --data public.plain-text=two.txt");
  EXPECT_EQ(lost[0].reason, "1 of these gave nothing: its bytes are not valid UTF-8 text");
}

TEST_F(ShareOutcomeTest, TheItemsOwnTextInPlaceOfEveryAttachmentIsALoss) {
  SharePlan plan;
  plan.attachments = {readText("bad.txt", "not what was shared")};
  plan.contentText = "instead";
  std::vector<LostAttachment> lost =
      lostAttachments(plan, manifest(R"({"version":1,"files":[],"text":["instead"],"urls":[]})"));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].argument, "--data public.plain-text=bad.txt");
}

TEST_F(ShareOutcomeTest, WithoutAManifestOnlyWhatIsKnownIsNamed) {
  SharePlan plan;
  plan.attachments = {readText("bad.txt", "bad"), stored("lost", false)};
  // Nothing else to hand off: the converted bytes gave nothing too.
  EXPECT_EQ(lostAttachments(plan, std::nullopt).size(), 2u);
  // A manifest that was handed off but is gone by now tells nothing of them.
  EXPECT_EQ(lostAttachments(plan, HandedOffManifest{scratch.path() / "gone.json", std::nullopt}).size(), 1u);
  plan.attachments.push_back(text("a note"));
  EXPECT_EQ(lostAttachments(plan, std::nullopt).size(), 1u) << "with a text beside it, the hand-off itself failed";
}

}  // namespace
}  // namespace zarvo
