// How messages show outside values: plain values as they are, anything else quoted with
// every byte that would break the line or is not UTF-8 escaped; a library's message
// kept as it is unless it carries such bytes.
#include "base/displayed.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(DisplayedTest, PlainValuesStayAndTheRestIsQuotedAndEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"café/日本", "café/日本"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"two\nlines\ttab\r", "\"two\\nlines\\ttab\\r\""},
      {"bell\x07 esc\x1b del\x7f", "\"bell\\x07 esc\\x1b del\\x7f\""},
      {"caf\xe9", "\"caf\\xe9\""},
      {"\xc3", "\"\\xc3\""},
      {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(displayed(value), shown);
  }
  EXPECT_EQ(displayedAtMost("abcdef", 3), "abc...");
  EXPECT_EQ(displayedAtMost("abc", 3), "abc");
}

TEST(DisplayedTest, ALibrarysMessageIsEscapedOnlyWhenItMustBe) {
  const std::pair<std::string, std::string> cases[] = {
      {"The following argument was not expected: --bogus", "The following argument was not expected: --bogus"},
      {"last read: 'x' at \"y\"", "last read: 'x' at \"y\""},
      {"last read: '\xff'", "\"last read: '\\xff'\""},
      {"two\nlines", "\"two\\nlines\""},
  };
  for (const auto& [message, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(displayedMessage(message), shown);
  }
}

}  // namespace
}  // namespace zarvo
