// Base64 decoding for scenario data and the browser's messages: padded text in the standard alphabet decodes to
// its bytes, and every other spelling (no padding, whitespace, stray bits) is refused.
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(Base64Test, DecodesPaddedTextAndRejectsEverythingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
      {"AAE=", std::string("\0\1", 2)},
      {"Zm9", std::nullopt},       // Length not a multiple of four.
      {"Zm9v\n", std::nullopt},    // Whitespace is not skipped.
      {"Zm$v", std::nullopt},      // Outside the alphabet.
      {"Z===", std::nullopt},      // Too much padding.
      {"Zg==Zg==", std::nullopt},  // Padding before the end.
      {"Zh==", std::nullopt},      // Unused bits set: a second spelling of "f".
      {"Zm9-", std::nullopt},      // The URL alphabet is not this one.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeBase64(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace zarvo
