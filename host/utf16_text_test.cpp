// UTF-16 text made UTF-8: a table of the edges (the marks, the order without one, the
// ends of each UTF-8 length, surrogate pairs, and every way a surrogate stands alone,
// with where the reason says it stands), and a comparison with glibc's iconv, told the
// order the mark says, over every code unit and over runs of the units at the edges.
#include "host/utf16_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

using namespace std::string_view_literals;

using testing::hexBytes;

struct TextCase {
  std::string_view bytes;
  std::string_view utf8;
  ByteOrder unmarked = ByteOrder::bigEndian;  // The order without a mark.
};

constexpr ByteOrder kLittle = ByteOrder::littleEndian;

TEST(UTF16TextTest, MakesUTF8InTheOrderTheMarkSaysOrElseInTheOrderGiven) {
  const TextCase cases[] = {
      {""sv, ""sv},
      {"\xFE\xFF"sv, ""sv},  // A mark alone is no character.
      {"\xFF\xFE"sv, ""sv},
      {"\x00h\x00i"sv, "hi"sv},
      {"\xFE\xFF\x00h\x00i"sv, "hi"sv},
      {"\xFF\xFEh\x00i\x00"sv, "hi"sv},
      // Without a mark the order is the one given, whatever the bytes look like.
      {"h\x00i\x00"sv, "\xE6\xA0\x80\xE6\xA4\x80"sv},  // U+6800 U+6900
      {"h\x00i\x00"sv, "hi"sv, kLittle},
      {"\x00h\x00i"sv, "\xE6\xA0\x80\xE6\xA4\x80"sv, kLittle},
      {"\xE9\x00\xAC\x20"sv, "\xC3\xA9\xE2\x82\xAC"sv, kLittle},
      {"\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"sv, kLittle},
      // A mark says the order, whichever is given.
      {"\xFE\xFF\x00h\x00i"sv, "hi"sv, kLittle},
      {"\xFF\xFEh\x00i\x00"sv, "hi"sv, kLittle},
      {"\xFE\xFF"sv, ""sv, kLittle},
      // Only the first mark is one: a second is U+FEFF, kept.
      {"\xFE\xFF\xFE\xFF\x00"
       "A"sv,
       "\xEF\xBB\xBF"
       "A"sv},
      {"\xFF\xFE\xFF\xFE"sv, "\xEF\xBB\xBF"sv},
      {"\xFF\xFE\xFE\xFF"sv, "\xEF\xBF\xBE"sv},  // U+FFFE after a little-endian mark
      {"\x00\x00"sv, "\x00"sv},
      {"\x00\x7F"sv, "\x7F"sv},
      {"\x00\x80"sv, "\xC2\x80"sv},
      {"\x07\xFF"sv, "\xDF\xBF"sv},
      {"\x08\x00"sv, "\xE0\xA0\x80"sv},
      {"\xD7\xFF"sv, "\xED\x9F\xBF"sv},  // Just below the surrogates
      {"\xE0\x00"sv, "\xEE\x80\x80"sv},  // and just above them.
      {"\xFF\xFF"sv, "\xEF\xBF\xBF"sv},
      {"\xD8\x00\xDC\x00"sv, "\xF0\x90\x80\x80"sv},  // U+10000
      {"\xDB\xFF\xDF\xFF"sv, "\xF4\x8F\xBF\xBF"sv},  // U+10FFFF
      {"\xD8\x3D\xDE\x00\x00!"sv, "\xF0\x9F\x98\x80!"sv},
      {"\xFF\xFE\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"sv},
      {"\x00"
       "c\x00"
       "a\x00"
       "f\x00\xE9"sv,
       "caf\xC3\xA9"sv},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(hexBytes(c.bytes) + (c.unmarked == kLittle ? ", little-endian unmarked" : ", big-endian unmarked"));
    std::expected<UTF16Text, std::string> text = UTF16Text::check(c.bytes, c.unmarked);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(hexBytes(text->utf8()), hexBytes(c.utf8));
    EXPECT_EQ(text->utf8Size(), c.utf8.size());
  }
}

struct FaultCase {
  std::string_view bytes;
  const char* reason;
  ByteOrder unmarked = ByteOrder::bigEndian;
};

TEST(UTF16TextTest, WhatIsNoUTF16IsNoTextAndTheReasonSaysWhereItWentWrong) {
  const FaultCase cases[] = {
      {"\x00"sv, "they are an odd number (1), and UTF-16 comes in code units of two bytes"},
      {"\xFE\xFF\x00"sv, "they are an odd number (3)"},
      {"\x00h\x00i\x00"sv, "they are an odd number (5)"},
      {"\xD8\x3D"sv,
       "the high surrogate D83D at offset 0 has no low surrogate after it (read as big-endian: there is no byte-order "
       "mark)"},
      {"\x00"
       "a\xDB\xFF"sv,
       "the high surrogate DBFF at offset 2 has no low surrogate after it"},
      {"\xD8\x3D\x00"
       "A"sv,
       "the high surrogate D83D at offset 0 has no low surrogate after it"},
      {"\xD8\x3D\xD8\x3D\xDE\x00"sv, "the high surrogate D83D at offset 0 has no low surrogate after it"},
      {"\xD8\x3D\xE0\x00"sv, "the high surrogate D83D at offset 0"},
      {"\xDC\x00"sv, "the low surrogate DC00 at offset 0 follows no high surrogate"},
      {"\xDF\xFF\x00"
       "a"sv,
       "the low surrogate DFFF at offset 0 follows no high surrogate"},
      {"\xD8\x3D\xDE\x00\xDE\x00"sv, "the low surrogate DE00 at offset 4 follows no high surrogate"},
      // Offsets count the mark's bytes, and the reason says which order it read.
      {"\xFE\xFF\x00"
       "A\xDC\x00"sv,
       "the low surrogate DC00 at offset 4 follows no high surrogate (read as big-endian, as its byte-order mark says)"},
      {"\xFF\xFE\x00\xDC"sv,
       "the low surrogate DC00 at offset 2 follows no high surrogate (read as little-endian, as its byte-order mark "
       "says)"},
      {"\xFF\xFE\x3D\xD8"sv,
       "the high surrogate D83D at offset 2 has no low surrogate after it (read as little-endian"},
      // In the other order these are a pair, and their order does not make them one.
      {"\xDE\x00\xD8\x3D"sv, "the low surrogate DE00 at offset 0 follows no high surrogate"},
      {"\x00\xDC"sv,
       "the low surrogate DC00 at offset 0 follows no high surrogate (read as little-endian: there is no byte-order "
       "mark)",
       kLittle},
      {"\xFE\xFF\xD8\x3D"sv,
       "the high surrogate D83D at offset 2 has no low surrogate after it (read as big-endian, as", kLittle},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(hexBytes(c.bytes));
    std::expected<UTF16Text, std::string> text = UTF16Text::check(c.bytes, c.unmarked);
    ASSERT_FALSE(text) << hexBytes(text->utf8());
    EXPECT_TRUE(text.error().starts_with(c.reason)) << text.error();
  }
}

// glibc's conversion of `units` from UTF-16BE or UTF-16LE, which keep every U+FEFF; none
// when it finds them no UTF-16.
std::optional<std::string> iconvUTF8(std::string_view units, bool littleEndian) {
  iconv_t converter = ::iconv_open("UTF-8", littleEndian ? "UTF-16LE" : "UTF-16BE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(units);
  std::string out(units.size() * 2 + 4, '\0');
  char* inAt = in.data();
  std::size_t inLeft = in.size();
  char* outAt = out.data();
  std::size_t outLeft = out.size();
  std::size_t converted = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  ::iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// The reference: the mark read by hand, the rest by iconv in the order it says, or in
// `unmarked` order.
std::optional<std::string> referenceUTF8(std::string_view bytes, ByteOrder unmarked) {
  if (bytes.starts_with("\xFE\xFF")) return iconvUTF8(bytes.substr(2), false);
  if (bytes.starts_with("\xFF\xFE")) return iconvUTF8(bytes.substr(2), true);
  return iconvUTF8(bytes, unmarked == ByteOrder::littleEndian);
}

void expectAsTheReference(std::string_view bytes, ByteOrder unmarked = ByteOrder::bigEndian) {
  std::optional<std::string> expected = referenceUTF8(bytes, unmarked);
  std::expected<UTF16Text, std::string> text = UTF16Text::check(bytes, unmarked);
  ASSERT_EQ(text.has_value(), expected.has_value())
      << hexBytes(bytes) << ": " << (text ? hexBytes(text->utf8()) : text.error());
  if (!text) return;
  std::string made = text->utf8();
  ASSERT_EQ(hexBytes(made), hexBytes(*expected)) << hexBytes(bytes);
  ASSERT_EQ(text->utf8Size(), made.size()) << hexBytes(bytes);
}

std::string bigEndian(std::uint16_t unit) { return {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)}; }
std::string littleEndian(std::uint16_t unit) { return {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)}; }

TEST(UTF16TextTest, AgreesWithIconvOnEveryCodeUnitInEachOrder) {
  ASSERT_TRUE(
      iconvUTF8("\x00"
                "a"sv,
                false))
      << "iconv converts UTF-16BE here";
  for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    auto u = static_cast<std::uint16_t>(unit);
    expectAsTheReference(bigEndian(u) + bigEndian(0x41));
    expectAsTheReference(littleEndian(u) + littleEndian(0x41), kLittle);
    expectAsTheReference("\xFE\xFF" + bigEndian(u));
    expectAsTheReference("\xFF\xFE" + littleEndian(u));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(UTF16TextTest, AgreesWithIconvOnRunsOfTheUnitsAtTheEdges) {
  const std::uint16_t edges[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFEFF, 0xFFFE, 0xFFFF};
  for (const char* mark : {"", "\xFE\xFF", "\xFF\xFE"}) {
    bool little = std::string_view(mark) == "\xFF\xFE";
    auto unit = [little](std::uint16_t u) { return little ? littleEndian(u) : bigEndian(u); };
    for (std::uint16_t a : edges) {
      for (std::uint16_t b : edges) {
        for (std::uint16_t c : edges) {
          expectAsTheReference(mark + unit(a) + unit(b) + unit(c));
          expectAsTheReference(mark + unit(a) + unit(b));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarvo
