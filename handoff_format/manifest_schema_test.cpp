// The manifest's schema: each kind counted and worded as every report words it, and
// the writer and the reader keeping to its members, whatever they are.
#include "handoff_format/manifest_schema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "handoff_format/manifest.h"
#include "handoff_format/manifest_reader.h"
#include "platform/json_serialization.h"

namespace zarvo {
namespace {

TEST(ManifestSchemaTest, CountsAreWordedInKindOrderWithOneAndMany) {
  struct Case {
    ManifestCounts counts;
    std::string afterFiles;
    std::string words;
  };
  // Zero and 12 both take the plural, and only 1 takes the singular. The last row shows that the
  // extra words follow the files' phrase, ahead of the comma.
  const Case cases[] = {
      {{}, "", "0 files, 0 texts and 0 links"},
      {{.files = 1, .texts = 1, .links = 1}, "", "1 file, 1 text and 1 link"},
      {{.files = 2, .texts = 1, .links = 0}, "", "2 files, 1 text and 0 links"},
      {{.files = 3, .texts = 0, .links = 12}, " (1 stored copy)", "3 files (1 stored copy), 0 texts and 12 links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(describe(c.counts, c.afterFiles), c.words);
    EXPECT_EQ(c.counts.total(), c.counts.files + c.counts.texts + c.counts.links);
  }
}

TEST(ManifestSchemaTest, EachKindHasAMemberAListAndACountOfItsOwn) {
  // Starts with the version's key, so a kind that reused "version" would be caught like two kinds
  // sharing a key.
  std::set<std::string_view> keys = {kManifestVersionKey};
  ManifestContents contents;
  ManifestCounts counts;
  std::size_t n = 0;
  for (ManifestKind kind : kManifestKinds) {
    EXPECT_TRUE(keys.insert(namesOf(kind).key).second) << namesOf(kind).key << " is the member of two kinds";
    // Gives the kinds 1, 2 and 3 strings in turn. If two kinds shared a list or a count, the later
    // would overwrite the earlier and the comparison below would fail.
    contents.of(kind).assign(++n, kind == ManifestKind::file ? "/f" : kind == ManifestKind::link ? "a:b" : "t");
    counts[kind] = n;
  }
  EXPECT_EQ(countsOf(contents), counts);
  // The sum 1 + 2 + ... + n, which is 6 for three kinds.
  EXPECT_EQ(counts.total(), n * (n + 1) / 2);
}

// What the writer writes of every kind, the reader reads back; and a manifest without
// any one of the schema's members is refused, naming it.
TEST(ManifestSchemaTest, TheWriterAndTheReaderKeepToTheSchemasMembers) {
  const ManifestContents contents = {{"/a"}, {"b"}, {"https://c/"}};
  std::optional<Data> data = NSJSONSerialization::dataWithJSONObject(manifestObject(contents));
  ASSERT_TRUE(data);
  const nlohmann::json written = nlohmann::json::parse(std::string(data->contents().value_or("")));
  // The version and one member per kind, four in all, so a member the writer added beyond the
  // schema fails here.
  EXPECT_EQ(written.size(), 1 + kManifestKinds.size());
  EXPECT_EQ(written[std::string(kManifestVersionKey)], kManifestVersion);
  for (ManifestKind kind : kManifestKinds) {
    const std::string key(namesOf(kind).key);
    SCOPED_TRACE(key);
    EXPECT_EQ(written[key], nlohmann::json(contents.of(kind)));
    // A fresh copy for each kind, so that exactly one member is missing at a time.
    nlohmann::json without = written;
    without.erase(key);
    std::expected<ManifestContents, Error> read = parseManifest(without.dump());
    ASSERT_FALSE(read);
    // Compares the bare reason in full, so the member named must be the one removed.
    EXPECT_EQ(read.error().why(), "member \"" + key + "\" is missing");
  }
  std::optional<Data> empty = NSJSONSerialization::dataWithJSONObject(manifestObject({}));
  ASSERT_TRUE(empty);
  // emptyManifestSize() has to match the serialized bytes exactly, so a change to the members or
  // their spelling must reach it too.
  EXPECT_EQ(empty->contents().value_or("").size(), emptyManifestSize()) << "the size bound's count of the members";
  // These bytes come from a different JSON library than the writer's, so the reader cannot depend
  // on one serializer's layout.
  std::expected<ManifestContents, Error> read = parseManifest(written.dump());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, contents);
}

}  // namespace
}  // namespace zarvo
