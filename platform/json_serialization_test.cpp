// The JSON writer: every kind of value written as nlohmann/json dumps it, into memory
// and into a file, a large text a MiB at a time; no encoding at all for a string that is
// not UTF-8; the encoding of the object as it was handed over, written from several
// threads at once; a write that fails is a failure. And the writer's arithmetic: what a
// string takes once written, exact against the writer's own output for every kind of
// byte and at every place in an eight-byte word, since the command's size limit rests
// on it.
#include "platform/json_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "base/url.h"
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
      "",           "plain ascii text", "\"quoted\"",        "back\\slash",      "line\nbreak\ttab\rreturn",
      "\b\f",       std::string(1, '\0'), "\x01\x1f\x20\x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "/a/b/c.png", std::string(64, '"'), std::string(63, '\n'),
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
      {{"b", {1, 2, {{"c", nullptr}}}}, {"a", "\x01"}, {"caf\xc3\xa9", json::object()}, {"\n\"", json::array({json::array()})}},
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
    ScopedFileSystem installed(files);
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
