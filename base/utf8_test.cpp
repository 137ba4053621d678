// Strict UTF-8 validation: tables of valid and invalid sequences at every boundary, and
// an exhaustive comparison with a reference decoder written the other way round (decode
// the code point, then judge it) over all short byte strings.
#include "base/utf8.h"
#include "testing/file_fixtures.h"
#include "testing/reference_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zarvo {
namespace {

using namespace std::string_view_literals;

using testing::hexBytes;

TEST(UTF8Test, AcceptsWellFormedText) {
  const std::string_view valid[] = {
      ""sv,
      "plain ASCII"sv,
      "nul \0 inside"sv,
      "\x7f"sv,
      "\xc2\x80"sv,          // U+0080, the first two-byte code point
      "\xdf\xbf"sv,          // U+07FF, the last
      "\xe0\xa0\x80"sv,      // U+0800, the first three-byte code point
      "\xed\x9f\xbf"sv,      // U+D7FF, just below the surrogates
      "\xee\x80\x80"sv,      // U+E000, just above them
      "\xef\xbb\xbf"sv,      // U+FEFF, a byte order mark is a character like any other
      "\xef\xbf\xbf"sv,      // U+FFFF
      "\xf0\x90\x80\x80"sv,  // U+10000, the first four-byte code point
      "\xf4\x8f\xbf\xbf"sv,  // U+10FFFF, the last code point
      "caf\xc3\xa9"sv,
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"sv,
      "\xf0\x9f\x98\x80 and text"sv,
  };
  for (std::string_view bytes : valid) {
    SCOPED_TRACE(hexBytes(bytes));
    EXPECT_TRUE(isValidUTF8(bytes));
  }
}

TEST(UTF8Test, RejectsMalformedText) {
  const std::string_view invalid[] = {
      // Overlong forms.
      "\xc0\x80"sv,
      "\xc0\xaf"sv,
      "\xc1\xbf"sv,
      "\xe0\x80\x80"sv,
      "\xe0\x9f\xbf"sv,
      "\xf0\x80\x80\x80"sv,
      "\xf0\x8f\xbf\xbf"sv,
      // Surrogates, alone and paired.
      "\xed\xa0\x80"sv,
      "\xed\xbf\xbf"sv,
      "\xed\xa0\xbd\xed\xb8\x80"sv,
      // Past U+10FFFF, and leads that cannot start anything.
      "\xf4\x90\x80\x80"sv,
      "\xf4\xbf\xbf\xbf"sv,
      "\xf5\x80\x80\x80"sv,
      "\xf7\xbf\xbf\xbf"sv,
      "\xf8\x88\x80\x80\x80"sv,
      "\xfc\x84\x80\x80\x80\x80"sv,
      "\xfe"sv,
      "\xff"sv,
      // Truncated, at the end and before more text.
      "\xc3"sv,
      "caf\xc3"sv,
      "\xe6\x97"sv,
      "\xe6"sv,
      "\xf0\x9f\x98"sv,
      "\xf0\x9f"sv,
      "\xf0"sv,
      "\xc3"
      "a"sv,
      "\xe6\x97"
      "a"sv,
      "\xf0\x9f\x98"
      "a"sv,
      "\xc3\0"sv,
      // Lone and surplus continuation bytes.
      "\x80"sv,
      "\xbf"sv,
      "a\x80"
      "b"sv,
      "\xc3\xa9\xa9"sv,
      "\xe6\x97\xa5\x80"sv,
      // A lead interrupted by another lead.
      "\xe6\xc3\xa9"sv,
      "\xf0\x9f\xe6\x97\xa5"sv,
      // Latin-1 text that is not UTF-8.
      "caf\xe9"sv,
      // A fault only at the very end of a valid text.
      "valid \xc3\xa9 then \xed\xa0\x80"sv,
  };
  for (std::string_view bytes : invalid) {
    SCOPED_TRACE(hexBytes(bytes));
    EXPECT_FALSE(isValidUTF8(bytes));
  }
}

TEST(UTF8Test, AgreesWithAReferenceDecoderOnAllShortStrings) {
  std::string bytes;
  int disagreements = 0;
  auto check = [&] {
    if (isValidUTF8(bytes) != testing::referenceIsValidUTF8(bytes) && ++disagreements <= 10) {
      ADD_FAILURE() << hexBytes(bytes) << ": reference says " << testing::referenceIsValidUTF8(bytes);
    }
  };
  for (int a = 0; a < 256; ++a) {
    bytes = {static_cast<char>(a)};
    check();
    for (int b = 0; b < 256; ++b) {
      bytes = {static_cast<char>(a), static_cast<char>(b)};
      check();
    }
  }
  // Three bytes: every lead that starts a multi-byte sequence, with every second and
  // third byte. Four bytes: every lead and second byte, with the third and fourth
  // taken from the edges of the continuation range and just outside it.
  for (int a = 0xC0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        check();
      }
      for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
        for (int d : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
          bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          check();
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(UTF8Test, EveryScalarValueEncodedIsValid) {
  std::string text;
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    std::string bytes;
    if (point < 0x80) {
      bytes = {static_cast<char>(point)};
    } else if (point < 0x800) {
      bytes = {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
    } else if (point < 0x10000) {
      bytes = {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
               static_cast<char>(0x80 | (point & 0x3F))};
    } else {
      bytes = {static_cast<char>(0xF0 | (point >> 18)), static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((point >> 6) & 0x3F)), static_cast<char>(0x80 | (point & 0x3F))};
    }
    if (!isValidUTF8(bytes)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(point) << " rejected";
      return;
    }
    text += bytes;
  }
  EXPECT_TRUE(isValidUTF8(text)) << "all scalar values in one text";
}

// ASCII is checked eight bytes at a time: a sequence, good or bad, must be judged the
// same at every place in and across those words.
TEST(UTF8Test, ASequenceIsJudgedTheSameWhereverItStandsInALongText) {
  const std::string_view sequences[] = {"\xc3\xa9"sv, "\xe2\x82\xac"sv, "\xf0\x9f\x98\x80"sv, "\xff"sv,
                                        "\xc3"sv,     "\xed\xa0\x80"sv, "\xc0\xaf"sv,         "\x80"sv};
  for (std::string_view sequence : sequences) {
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, sequence);
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(isValidUTF8(text), testing::referenceIsValidUTF8(text));
      }
    }
  }
}

// A view of a longer buffer ends where the view says, not where the buffer does: a
// sequence cut by the view's end is truncated even though the bytes after it would
// complete it, and one cut by the view's start begins with a continuation byte.
// Wherever the cut falls, in or across the eight-byte words the ASCII fast path reads.
TEST(UTF8Test, AViewCutInsideASequenceIsInvalidWhateverFollowsItInTheBuffer) {
  const std::string_view sequences[] = {"\xc3\xa9"sv, "\xe2\x82\xac"sv, "\xf0\x9f\x98\x80"sv};
  for (std::string_view sequence : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      // ASCII on both sides, so that a read past the view's end would find more text.
      const std::string buffer = std::string(before, 'a') + std::string(sequence) + std::string(16, 'b');
      SCOPED_TRACE(hexBytes(sequence) + " after " + std::to_string(before) + " ASCII bytes");
      EXPECT_TRUE(isValidUTF8(std::string_view(buffer.data(), before + sequence.size()))) << "the whole sequence";
      for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(isValidUTF8(std::string_view(buffer.data(), before + cut))) << "cut by the view's end";
        EXPECT_FALSE(isValidUTF8(std::string_view(buffer).substr(before + cut))) << "cut by the view's start";
      }
    }
  }
}

}  // namespace
}  // namespace zarvo
