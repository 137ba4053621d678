// The manifest: every payload list becomes a compact JSON object with "version" 1 and
// the three arrays in payload order, which two independent readers (nlohmann/json and
// Python's json module) read back string for string; text that is not UTF-8 cannot be
// encoded; each manifest gets a fresh name, and a share through the host leaves one.
#include "handoff/payload_manifest.h"
#include "handoff_format/share_files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_components.h"
#include "platform/json_serialization.h"
#include "testing/file_fixtures.h"
#include "testing/reference_checks.h"
#include "testing/run_extension.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct ManifestCase {
  const char* name;
  std::vector<Payload> payloads;
  Strings files;
  Strings text;
  Strings urls;
};

const std::vector<ManifestCase>& manifestCases() {
  static const std::vector<ManifestCase> cases = {
      {"no payloads", {}, {}, {}, {}},
      {"texts only",
       {Payload::text("first"), Payload::text("second"), Payload::text("third")},
       {},
       {"first", "second", "third"},
       {}},
      {"file A, link W, text T, file B",
       {Payload::file("/tmp/A.pdf"), Payload::link("https://example.com/W?q=1&r=2#top"), Payload::text("T"),
        Payload::file("/tmp/B dir/B.png")},
       {"/tmp/A.pdf", "/tmp/B dir/B.png"},
       {"T"},
       {"https://example.com/W?q=1&r=2#top"}},
      {"the same path twice",
       {Payload::file("/tmp/same"), Payload::file("/tmp/same")},
       {"/tmp/same", "/tmp/same"},
       {},
       {}},
      {"an empty text", {Payload::text("")}, {}, {""}, {}},
      {"texts that need escaping",
       {Payload::text("say \"hi\""), Payload::text("back\\slash \\n \\u0041"), Payload::text("line\nbreak\r\n\ttab"),
        Payload::text("control \x01 and \x1f and \x7f"), Payload::text(std::string("nul \0 inside", 12)),
        Payload::text("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"),
        Payload::text("  spaces kept  "), Payload::text("/solidus/ </script>")},
       {},
       {"say \"hi\"", "back\\slash \\n \\u0041", "line\nbreak\r\n\ttab", "control \x01 and \x1f and \x7f",
        std::string("nul \0 inside", 12), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
        "  spaces kept  ", "/solidus/ </script>"},
       {}},
      {"every kind with non-ASCII",
       {Payload::link("https://example.com/caf%C3%A9"), Payload::file("/tmp/caf\xc3\xa9 \"quoted\".txt"),
        Payload::text("\xc3\xa9"), Payload::link("mailto:someone@example.com")},
       {"/tmp/caf\xc3\xa9 \"quoted\".txt"},
       {"\xc3\xa9"},
       {"https://example.com/caf%C3%A9", "mailto:someone@example.com"}},
  };
  return cases;
}

std::optional<std::string> encode(const std::vector<Payload>& payloads) {
  std::optional<Data> data = NSJSONSerialization::dataWithJSONObject(manifestObject(payloads));
  std::optional<std::string_view> contents = data ? data->contents() : std::nullopt;
  if (!contents) return std::nullopt;
  return std::string(*contents);
}

Strings stringsOf(const nlohmann::json& array) {
  Strings strings;
  for (const nlohmann::json& value : array) strings.push_back(value.get<std::string>());
  return strings;
}

// No whitespace outside string literals, checked by a scanner of its own.
::testing::AssertionResult isCompact(const std::string& bytes) {
  if (std::optional<std::size_t> at = testing::firstNonCompactByte(bytes)) {
    return ::testing::AssertionFailure() << "not compact at byte " << *at << " of " << bytes;
  }
  return ::testing::AssertionSuccess();
}

bool pythonAvailable() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

// Python's reading of a manifest file: its four members re-encoded with ensure_ascii,
// the type of "version", every member name, and whether the file has no whitespace
// between tokens (compared, with every string literal blanked out, with Python's own
// compact encoding of what it read: so the check does not depend on how strings are
// escaped).
const char kPythonReader[] = R"py(
import json, re, sys
raw = open(sys.argv[1], "rb").read()
text = raw.decode("utf-8")
pairs = json.loads(text, object_pairs_hook=lambda pairs: pairs)
value = dict(pairs)
literal = re.compile(r'"(?:[^"\\]|\\.)*"')
blank = lambda s: literal.sub('""', s)
redump = json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)
out = {
    "names": sorted(name for name, _ in pairs),
    "versionType": type(value["version"]).__name__,
    "version": value["version"],
    "files": value["files"],
    "text": value["text"],
    "urls": value["urls"],
    "compact": blank(text) == blank(redump),
}
sys.stdout.write(json.dumps(out, ensure_ascii=True))
)py";

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(directory / "reader.py") << kPythonReader; }

  // What Python reads from `bytes`, or a failure.
  std::optional<nlohmann::json> readWithPython(const std::string& bytes) {
    fs::path file = directory / "manifest.json";
    std::ofstream(file, std::ios::binary) << bytes;
    std::string command = "python3 '" + (directory / "reader.py").string() + "' '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run python3";
      return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
    int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "python3 could not read the manifest " << bytes;
      return std::nullopt;
    }
    return nlohmann::json::parse(output);
  }

  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

TEST_F(ManifestTest, EachListIsEncodedCompactlyWithItsStringsInOrder) {
  for (const ManifestCase& c : manifestCases()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> bytes = encode(c.payloads);
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(bytes->empty());
    EXPECT_EQ(bytes->front(), '{') << "no byte order mark, nothing before the object";
    EXPECT_EQ(bytes->back(), '}') << "nothing after the closing brace";
    EXPECT_TRUE(isCompact(*bytes));

    nlohmann::json parsed = nlohmann::json::parse(*bytes);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.size(), 4u);
    ASSERT_TRUE(parsed.contains("version"));
    EXPECT_TRUE(parsed["version"].is_number_integer());
    EXPECT_EQ(parsed["version"], kManifestVersion);
    for (const char* member : {"files", "text", "urls"}) {
      ASSERT_TRUE(parsed.contains(member) && parsed[member].is_array()) << member << " missing or not an array";
    }
    EXPECT_EQ(stringsOf(parsed["files"]), c.files);
    EXPECT_EQ(stringsOf(parsed["text"]), c.text);
    EXPECT_EQ(stringsOf(parsed["urls"]), c.urls);
  }
}

TEST_F(ManifestTest, PythonReadsBackEveryStringAndAnIntegerVersion) {
  if (!pythonAvailable()) GTEST_SKIP() << "python3 is not installed";
  for (const ManifestCase& c : manifestCases()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> bytes = encode(c.payloads);
    ASSERT_TRUE(bytes);
    std::optional<nlohmann::json> python = readWithPython(*bytes);
    ASSERT_TRUE(python);
    EXPECT_EQ((*python)["names"], nlohmann::json({"files", "text", "urls", "version"}))
        << "exactly four members, once each";
    EXPECT_EQ((*python)["versionType"], "int") << "neither a string, a float nor a boolean";
    EXPECT_EQ((*python)["version"], kManifestVersion);
    EXPECT_EQ((*python)["compact"], true) << *bytes;
    EXPECT_EQ(stringsOf((*python)["files"]), c.files);
    EXPECT_EQ(stringsOf((*python)["text"]), c.text);
    EXPECT_EQ(stringsOf((*python)["urls"]), c.urls);
  }
}

TEST_F(ManifestTest, TheVersionIsThePlainIntegerOne) {
  JSONObject object = manifestObject({Payload::text("x")});
  ASSERT_TRUE(object.members().contains("version"));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(object.members().at("version")));
  std::string bytes = *encode({Payload::text("x")});
  const std::string version = "\"version\":" + std::to_string(kManifestVersion);
  EXPECT_NE(bytes.find(version), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find(version + "."), std::string::npos) << bytes;
}

TEST_F(ManifestTest, AStringThatIsNotUTF8CannotBeEncoded) {
  const std::string notUTF8[] = {"caf\xe9", "\xc0\x80", "\xed\xa0\x80", "lone \x80", "cut \xe6\x97", "\xff"};
  for (const std::string& bad : notUTF8) {
    for (const Payload& payload :
         {Payload::text(bad), Payload::file("/tmp/" + bad), Payload::link("https://x/" + bad)}) {
      SCOPED_TRACE(::testing::PrintToString(payload));
      EXPECT_FALSE(encode({Payload::text("fine"), payload})) << "encoded anyway";
    }
  }
}

TEST(ManifestNameTest, NamesAreFreshUUIDsInCanonicalForm) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string name = newManifestFileName();
    EXPECT_TRUE(testing::referenceIsManifestName(name, testing::UUIDKind::random)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u) << "two manifests got the same name";
}

TEST(ManifestHandOffTest, TwoSharesLeaveTwoManifestsAndEachLinkNamesOne) {
  testing::TemporaryDataHome home;
  HostScript script;
  script.inputItems = std::vector<ItemScript>{{.attributedContentText = "a note"}};
  testing::ExtensionRun first = testing::runExtension(script);
  testing::ExtensionRun second = testing::runExtension(script);

  std::set<std::string> entries = home.shareDirectoryEntries();
  ASSERT_EQ(entries.size(), 2u) << "neither manifest is removed";
  for (const std::string& name : entries) {
    EXPECT_TRUE(testing::referenceIsManifestName(name, testing::UUIDKind::random)) << name;
  }

  std::set<std::string> linked;
  for (const testing::ExtensionRun* run : {&first, &second}) {
    ASSERT_EQ(run->record.hostOpened.size(), 1u);
    const std::string& link = run->record.hostOpened[0];
    EXPECT_TRUE(link.starts_with("zarvo://share?manifest=")) << link;
    std::optional<URL> url = URL::fromString(link);
    ASSERT_TRUE(url.has_value()) << "not a URL: " << link;
    URLComponents components = URLComponents::fromURL(*url);
    ASSERT_TRUE(components.queryItems);
    ASSERT_EQ(components.queryItems->size(), 1u);
    ASSERT_TRUE(components.queryItems->front().value.has_value()) << "a query item without a value: " << link;
    fs::path manifest = *components.queryItems->front().value;
    EXPECT_EQ(manifest.parent_path(), home.shareDirectory());
    EXPECT_TRUE(entries.contains(manifest.filename().string())) << manifest;
    nlohmann::json parsed = nlohmann::json::parse(testing::readFile(manifest));
    EXPECT_EQ(parsed, nlohmann::json::parse(R"({"files":[],"text":["a note"],"urls":[],"version":)" +
                                            std::to_string(kManifestVersion) + "}"));
    linked.insert(manifest.filename().string());
  }
  EXPECT_EQ(linked, entries) << "each share links its own manifest";
}

TEST(ManifestHandOffTest, AMixedShareListsEachKindInAttachmentOrder) {
  testing::TemporaryDataHome home;
  HostScript script;
  auto fileAttachment = [](const char* path) {
    return ProviderScript{.types = {"public.file-url"}, .item = LoadedItem(URL::fileURLWithPath(path))};
  };
  script.inputItems = std::vector<ItemScript>{
      {.attachments =
           std::vector<ProviderScript>{
               fileAttachment("/tmp/A file.pdf"),
               ProviderScript{.types = {"public.url"}, .item = LoadedItem(*URL::fromString("https://example.com/W"))},
           }},
      {.attachments =
           std::vector<ProviderScript>{
               ProviderScript{.types = {"public.plain-text"}, .item = LoadedItem(std::string("T \"quoted\"\n"))},
               fileAttachment("/tmp/B.png"),
           }},
  };
  testing::ExtensionRun run = testing::runExtension(script);
  ASSERT_EQ(run.record.hostOpened.size(), 1u);
  URLComponents components = URLComponents::fromURL(*URL::fromString(run.record.hostOpened[0]));
  nlohmann::json parsed = nlohmann::json::parse(testing::readFile(components.queryItems.value().at(0).value.value()));
  EXPECT_EQ(parsed["version"], kManifestVersion);
  EXPECT_EQ(stringsOf(parsed["files"]), (Strings{"/tmp/A file.pdf", "/tmp/B.png"}));
  EXPECT_EQ(stringsOf(parsed["text"]), (Strings{"T \"quoted\"\n"}));
  EXPECT_EQ(stringsOf(parsed["urls"]), (Strings{"https://example.com/W"}));
}

}  // namespace
}  // namespace zarvo
