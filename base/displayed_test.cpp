// How messages show outside values: plain values as they are, anything else quoted with
// every byte that would break the line or is not UTF-8 escaped; a library's message
// kept as it is unless it carries such bytes; and a value as a word that a shell reads
// back as the very bytes it was.
#include "base/displayed.h"

#include <gtest/gtest.h>

#include "base/process.h"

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

TEST(DisplayedTest, AShellWordIsReadBackByTheShellAsTheValueItWas) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/.local/share/ZarvoShare/share-1.json", "/home/u/.local/share/ZarvoShare/share-1.json"},
      {"café/日本", "café/日本"},
      {"a=b,c:d@e%f+g", "a=b,c:d@e%f+g"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME `x` \"q\" \\ * ? ~ # ! ; & | < > ( ) [ ] { }", "'$HOME `x` \"q\" \\ * ? ~ # ! ; & | < > ( ) [ ] { }'"},
      {"two\nlines\ttab", "$'two\\nlines\\ttab'"},
      {"it's\n\\", "$'it\\'s\\n\\\\'"},
      {"esc\x1b"
       "a del\x7f",
       "$'esc\\x1ba del\\x7f'"},
      {"caf\xe9", "$'caf\\xe9'"},
      {"caf\xc3\xa9\r", "$'caf\xc3\xa9\\r'"},
  };
  for (const auto& [value, word] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shellQuoted(value), word);
    // bash reads the word back as `value`, byte for byte.
    std::expected<ProgramEnd, Error> printed =
        runProgram({"bash", "-c", "printf %s " + word}, {.output = ProgramOptions::Output::captured});
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(printed->output.text, value);
  }
}

}  // namespace
}  // namespace zarvo
