// The JSON writer's arithmetic: what a string takes once written, exact against the
// writer's own output for every kind of byte and at every place in an eight-byte word,
// since the command's size limit and the writer's buffer both rest on it.
#include "platform/json_serialization.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(encodedStringSize(text), writtenSize(text));
  }
}

TEST(JSONSerializationTest, EveryByteThatNeedsEscapingCountsWhereverItStandsInAWord) {
  for (int special : {0x00, 0x08, 0x0a, 0x1f, int{'"'}, int{'\\'}}) {
    for (std::size_t length = 1; length <= 24; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(special);
        SCOPED_TRACE(testing::PrintToString(text));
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
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(encodedStringSize(text), writtenSize(text));
  }
}

}  // namespace
}  // namespace zarvo
