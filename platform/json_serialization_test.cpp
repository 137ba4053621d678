// The JSON writer: every kind of value written as nlohmann/json dumps it, into memory
// and into a file, a large text a MiB at a time, and an object of ours (`JSONObject`) as
// nlohmann/json dumps the same members, over a table of strings that writers get wrong;
// no encoding at all for a string that is not UTF-8; the encoding of the object as it was handed over, written from
// several threads at once; a write that fails is a failure. And the writer's arithmetic: what a string takes once
// written, exact against the writer's own output for every kind of byte and at every place in an eight-byte word, since
// the command's size limit rests on it.
#include "platform/json_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/file_system.h"
#include "base/url.h"
#include "platform/foundation_file_system.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

// The bytes that `text` takes as one element of an array: its quotes, escapes and a
// separator, measured on the writer's output.
std::uint64_t writtenSize(const std::string& text) {
  std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(nlohmann::json::array({text}));
  EXPECT_TRUE(encoded);
  return encoded ? encoded->contents()->size() - 2 + 1 : 0;  // Without "[" and "]", with a ",".
}

TEST(JSONSerializationTest, AStringTakesWhatTheWriterWrites) {
  const std::string cases[] = {
      "",
      "plain ascii text",
      "\"quoted\"",
      "back\\slash",
      "line\nbreak\ttab\rreturn",
      "\b\f",
      std::string(1, '\0'),
      "\x01\x1f\x20\x7f",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "/a/b/c.png",
      std::string(64, '"'),
      std::string(63, '\n'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(encodedStringSize(text), writtenSize(text));
  }
}

TEST(JSONSerializationTest, EveryByteThatNeedsEscapingCountsWhereverItStandsInAWord) {
  for (int special : {0x00, 0x08, 0x0a, 0x1f, int{'"'}, int{'\\'}}) {
    for (std::size_t length = 1; length <= 24; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(special);
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(encodedStringSize(text), writtenSize(text));
      }
    }
  }
}

TEST(JSONSerializationTest, RandomTextsTakeWhatTheWriterWrites) {
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> byte(0, 127);  // ASCII, control characters included.
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(random), ' ');
    for (char& c : text) c = static_cast<char>(byte(random) < 100 ? 'a' + byte(random) % 26 : byte(random));
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(encodedStringSize(text), writtenSize(text));
  }
}

// The text `data` gives in memory and written to a file, which must be the same.
std::string textOf(const Data& data, const std::filesystem::path& file) {
  EXPECT_TRUE(data.writeToURL(URL::fileURLWithPath(file.string())));
  std::string written = testing::readFile(file);
  std::optional<std::string_view> contents = data.contents();
  EXPECT_TRUE(contents);
  EXPECT_TRUE(contents && *contents == written) << "the file holds other bytes than memory";
  return written;
}

TEST(JSONSerializationTest, EveryKindOfValueIsWrittenAsNlohmannDumpsIt) {
  using json = nlohmann::json;
  const json documents[] = {
      json::object(),
      json::array(),
      "text",
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      1e300,
      std::nan(""),
      true,
      nullptr,
      json::binary({1, 2, 255}),
      json::binary({}, 7),
      json::parse(R"({"version":1,"files":["/a b/c.png"],"text":["x\n\"y\" \u001f\u00e9"],"urls":[]})"),
      {{"b", {1, 2, {{"c", nullptr}}}},
       {"a", "\x01"},
       {"caf\xc3\xa9", json::object()},
       {"\n\"", json::array({json::array()})}},
  };
  testing::TemporaryDirectory scratch;
  for (const json& document : documents) {
    SCOPED_TRACE(document.dump());
    std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(document);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(textOf(*encoded, scratch.path() / "document.json"), document.dump());
  }
}

TEST(JSONSerializationTest, AStringThatIsNotUTF8AnywhereLeavesNoEncoding) {
  using json = nlohmann::json;
  const std::string broken = "ok \xed\xa0\x80";  // a surrogate
  const json documents[] = {
      broken,
      {{"text", json::array({"fine", broken})}},
      {{broken, 1}},
      json::array({json::object(), {{"deep", {{"deeper", json::array({broken})}}}}}),
  };
  for (const json& document : documents) {
    SCOPED_TRACE(document.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(document));
  }
}

// The nlohmann/json document of the same members as `object`.
nlohmann::json documentOf(const JSONObject& object) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [name, member] : object.members()) {
    if (const std::int64_t* number = std::get_if<std::int64_t>(&member)) {
      document[name] = *number;
    } else {
      document[name] = std::get<std::vector<std::string>>(member);
    }
  }
  return document;
}

// Strings whose bytes a writer may get wrong: every byte that takes an escape, alone and
// at the edges of the scanner's 8- and 16-byte blocks, the characters beyond ASCII of
// each length (U+2028 and U+2029, which some writers escape, the byte order mark, the
// last character), and a text longer than the writer's 2 KiB look-ahead.
std::vector<std::string> trickyStrings() {
  std::vector<std::string> strings = {
      "",
      "plain",
      "\"",
      "\\",
      "\"\\\"",
      "/",
      "a/b</c>",
      "\x7f",
      std::string(1, '\0'),
      "\b\f\n\r\t",
      "\x0b\x1b",
      "caf\xc3\xa9",
      "\xe2\x80\xa8\xe2\x80\xa9",
      "\xef\xbb\xbf"
      "bom",
      "\xef\xbf\xbf",
      "\xf4\x8f\xbf\xbf",
      "\xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac",
      "\\u0041 is not an escape",
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  strings.push_back(controls);
  for (std::size_t length : {7, 8, 15, 16, 17, 31, 32}) {
    for (const char* special : {"\"", "\\", "\n", "\x01", "\xc3\xa9", "\xe2\x82\xac"}) {
      strings.push_back(std::string(length, 'a') + special + "z");
    }
  }
  std::string longText;
  for (int i = 0; longText.size() < 5000; ++i) longText += i % 7 == 0 ? "line\n\"q\" \xc3\xa9 " : "words of text ";
  strings.push_back(longText);
  return strings;
}

TEST(JSONSerializationTest, AnObjectOfOursIsWrittenAsNlohmannDumpsTheSameMembers) {
  const std::vector<std::string> tricky = trickyStrings();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, JSONObject::Member>> members;
  };
  std::vector<Case> cases = {
      {"no members", {}},
      {"a manifest of tricky strings",
       {{"version", std::int64_t{1}}, {"files", tricky}, {"text", tricky}, {"urls", tricky}}},
      {"empty arrays", {{"files", std::vector<std::string>{}}, {"urls", std::vector<std::string>{}}}},
      {"one string", {{"text", std::vector<std::string>{"x"}}}},
      {"numbers at their edges",
       {{"zero", std::int64_t{0}},
        {"minus one", std::int64_t{-1}},
        {"least", std::numeric_limits<std::int64_t>::min()},
        {"most", std::numeric_limits<std::int64_t>::max()}}},
      {"set twice: the last one holds", {{"version", std::int64_t{2}}, {"version", std::int64_t{1}}}},
  };
  Case named{"tricky names, in their order", {}};
  for (const std::string& name : tricky) named.members.emplace_back(name, std::vector<std::string>{name});
  for (const char* name : {"A", "a", "aa", "B", "\xc3\xa9", "~"}) named.members.emplace_back(name, std::int64_t{7});
  cases.push_back(named);
  testing::TemporaryDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JSONObject object;
    for (const auto& [name, member] : c.members) object.set(name, member);
    const std::string expected = documentOf(object).dump();
    std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(object);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(textOf(*encoded, scratch.path() / "object.json"), expected);
  }
}

TEST(JSONSerializationTest, AnObjectOfOursWithAStringThatIsNotUTF8AnywhereHasNoEncoding) {
  const std::string broken[] = {"ok \xed\xa0\x80", "caf\xe9", "\xc0\x80", "cut \xe6\x97", "\xff"};
  for (const std::string& bad : broken) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    JSONObject inAnElement;
    inAnElement.set("version", std::int64_t{1});
    inAnElement.set("text", std::vector<std::string>{"fine", bad, "fine"});
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(inAnElement)) << "encoded an element anyway";
    JSONObject inAName;
    inAName.set(bad, std::int64_t{1});
    EXPECT_FALSE(NSJSONSerialization::dataWithJSONObject(inAName)) << "encoded a name anyway";
  }
}

// Records the size of every write, and lets them through.
class RecordingFileSystem final : public FileSystem {
 public:
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    std::lock_guard lock(mutex);
    writes.push_back(size);
    return FileSystem::write(fd, bytes, size);
  }
  std::mutex mutex;
  std::vector<std::size_t> writes;
};

TEST(JSONSerializationTest, ALargeTextIsWrittenToItsFileAMiBAtATime) {
  // Escapes across the pieces' edges: the writer's and the pieces' edges never meet.
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) text += "sixteen bytes!\n\"caf\xc3\xa9\x01";
  const nlohmann::json document = nlohmann::json::array({text, "after"});
  std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(document);
  ASSERT_TRUE(encoded);
  testing::TemporaryDirectory scratch;
  auto files = std::make_shared<RecordingFileSystem>();
  {
    ScopedFoundationFileSystem installed(files);
    ASSERT_TRUE(encoded->writeToURL(URL::fileURLWithPath((scratch.path() / "large.json").string())));
  }
  const std::string expected = document.dump();
  EXPECT_TRUE(testing::readFile(scratch.path() / "large.json") == expected);
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  ASSERT_EQ(files->writes.size(), (expected.size() + kMiB - 1) / kMiB);
  for (std::size_t i = 0; i + 1 < files->writes.size(); ++i) EXPECT_EQ(files->writes[i], kMiB);
}

TEST(JSONSerializationTest, TheEncodingIsOfTheObjectAsItWasHandedOver) {
  nlohmann::json document = {{"text", nlohmann::json::array({"first"})}};
  std::optional<Data> copied = NSJSONSerialization::dataWithJSONObject(document);
  document["text"].push_back("second");
  nlohmann::json moved = document;
  std::optional<Data> handedOver = NSJSONSerialization::dataWithJSONObject(std::move(moved));
  document["text"].push_back("third");
  ASSERT_TRUE(copied && handedOver);
  EXPECT_EQ(copied->contents(), R"({"text":["first"]})");
  EXPECT_EQ(handedOver->contents(), R"({"text":["first","second"]})");
}

TEST(JSONSerializationTest, OneEncodingIsWrittenFromSeveralThreadsAtOnce) {
  std::string text = testing::binaryBytes(300000);
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
  const nlohmann::json document = nlohmann::json::array({text});
  std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(document);
  ASSERT_TRUE(encoded);
  testing::TemporaryDirectory scratch;
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      Data copy = *encoded;
      if (i % 2 == 0) copy.contents();
      EXPECT_TRUE(copy.writeToURL(URL::fileURLWithPath((scratch.path() / std::to_string(i)).string())));
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string expected = document.dump();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(testing::readFile(scratch.path() / std::to_string(i)) == expected) << i;
}

TEST(JSONSerializationTest, AWriteThatFailsIsAFailure) {
  std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(nlohmann::json::array({"text"}));
  ASSERT_TRUE(encoded);
  testing::TemporaryDirectory scratch;
  EXPECT_FALSE(encoded->writeToURL(URL::fileURLWithPath((scratch.path() / "missing" / "x.json").string())));
  // A device on which no byte fits.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(encoded->writeToURL(URL::fileURLWithPath("/dev/full")));
  }
}

}  // namespace
}  // namespace zarvo
