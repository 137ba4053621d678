// JSON strings against nlohmann/json's own writer, byte for byte and with both scanners:
// every byte value and every kind of broken UTF-8 at every place in a block and at the
// end of a text, random texts of every mix, and the same text cut into pieces of every
// size. The size pass must give the writer's exact size, or none exactly where the
// writer refuses the text.
#include "io/json_escape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/json_scan.h"

namespace zarvo {
namespace {

using namespace std::string_view_literals;

constexpr StringScanner kScanners[] = {StringScanner::native, StringScanner::portable};

// What nlohmann's compact writer makes of `text` (strict about UTF-8), or none when it
// refuses it.
std::optional<std::string> nlohmannWrites(const std::string& text) {
  try {
    return nlohmann::json(text).dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

// `text` written into one window of its exact size.
std::string written(std::string_view text, std::uint64_t size, StringScanner scanner) {
  std::string bytes(size, '\0');
  PieceWriter out({bytes.data(), bytes.size()});
  writeJSONString(text, out, scanner);
  std::expected<std::uint64_t, Error> total = out.finish();
  EXPECT_TRUE(total) << total.error().message();
  return bytes;
}

// Checks `text` with both scanners: the size pass and the writer agree with nlohmann's
// writer; false on the first disagreement, so that loops can stop there.
bool agreesWithNlohmann(const std::string& text) {
  const std::optional<std::string> expected = nlohmannWrites(text);
  for (StringScanner scanner : kScanners) {
    SCOPED_TRACE(scanner == StringScanner::native ? "native scanner" : "portable scanner");
    std::optional<std::uint64_t> size = jsonStringSize(text, scanner);
    if (!expected) {
      EXPECT_EQ(size, std::nullopt) << "nlohmann refuses it as UTF-8";
      if (size) return false;
      continue;
    }
    EXPECT_EQ(size, expected->size());
    EXPECT_EQ(jsonStringSizeUnchecked(text, scanner), expected->size());
    if (size != expected->size()) return false;
    std::string bytes = written(text, *size, scanner);
    EXPECT_EQ(bytes, *expected);
    if (bytes != *expected) return false;
  }
  return true;
}

// Prints bytes as hexadecimal where they are not printable ASCII, for traces.
std::string shown(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
  }
  return text;
}

TEST(JSONEscapeTest, TextsAreWrittenAsNlohmannWritesThem) {
  const std::string_view cases[] = {
      ""sv,
      "plain ascii text"sv,
      "\"quoted\" and back\\slash"sv,
      "\b\f\n\r\t"sv,
      "\x00\x01\x0b\x0e\x1f"sv,  // \u0000 \u0001 \u000b \u000e \u001f, lower case
      "\x7f"sv,                  // DEL stands as it is
      "/a/b/c.png"sv,            // "/" is not escaped
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbb\xbf"sv,
      "\xf4\x8f\xbf\xbf\xed\x9f\xbf\xee\x80\x80"sv,  // U+10FFFF, U+D7FF, U+E000
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(shown(text));
    EXPECT_TRUE(agreesWithNlohmann(std::string(text)));
  }
}

TEST(JSONEscapeTest, EveryByteValueIsWrittenAsNlohmannWritesItWhereverItStandsInABlock) {
  // Alone, and inside ASCII at every place of the first blocks, the last place of a
  // text included.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = byte;
        SCOPED_TRACE(shown(text));
        ASSERT_TRUE(agreesWithNlohmann(text));
      }
    }
  }
}

TEST(JSONEscapeTest, BrokenUTF8IsRefusedWhereverItStandsAndValidUTF8IsKeptWhole) {
  struct Case {
    const char* what;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"two bytes", "\xc2\x80"sv},
      {"three bytes", "\xe2\x82\xac"sv},
      {"four bytes", "\xf0\x9f\x98\x80"sv},
      {"the last code point", "\xf4\x8f\xbf\xbf"sv},
      {"overlong, two bytes", "\xc0\xaf"sv},
      {"overlong, C1", "\xc1\xbf"sv},
      {"overlong, three bytes", "\xe0\x9f\xbf"sv},
      {"overlong, four bytes", "\xf0\x8f\xbf\xbf"sv},
      {"a high surrogate", "\xed\xa0\x80"sv},
      {"a low surrogate", "\xed\xbf\xbf"sv},
      {"past U+10FFFF", "\xf4\x90\x80\x80"sv},
      {"lead F5", "\xf5\x80\x80\x80"sv},
      {"lead FF", "\xff"sv},
      {"a lone continuation", "\x80"sv},
      {"two bytes, cut", "\xc3"sv},
      {"three bytes, cut after two", "\xe2\x82"sv},
      {"four bytes, cut after three", "\xf0\x9f\x98"sv},
      {"a continuation that is ASCII", "\xe2\x28\xa1"sv},
      {"a continuation that is a lead", "\xe2\x82\xc3\xa9"sv},
      {"a sequence that breaks a quote off", "\xc3\""sv},
  };
  // At every place of two blocks and at the end, after ASCII with an escape in it and
  // before ASCII, or before another sequence beyond ASCII.
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 34; ++at) {
      for (std::string_view after : {""sv, "tail\n"sv, "\xc3\xa9"sv}) {
        std::string text = std::string(at, 'x') + std::string(c.bytes) + std::string(after);
        if (at > 3) text[at / 2] = '"';
        SCOPED_TRACE(std::string(c.what) + ": " + shown(text));
        ASSERT_TRUE(agreesWithNlohmann(text));
      }
    }
  }
}

// Random texts from pieces that matter: ASCII, bytes to escape, valid sequences of every
// length, and now and then any byte at all (mostly breaking the UTF-8).
std::string randomText(std::mt19937& random) {
  static const std::string_view pieces[] = {
      "a"sv,
      "word "sv,
      "\""sv,
      "\\"sv,
      "/"sv,
      "\n"sv,
      "\t"sv,
      "\x01"sv,
      "\x1f"sv,
      "\x7f"sv,
      "\xc3\xa9"sv,
      "\xe6\x97\xa5"sv,
      "\xf0\x9f\x98\x80"sv,
      "sixteen bytes!!!"sv,
  };
  std::uniform_int_distribution<std::size_t> pieceCount(0, 60);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces));  // The last: a random byte.
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<int> oneIn(0, 9);
  const bool anyBytes = oneIn(random) == 0;
  std::string text;
  for (std::size_t n = pieceCount(random); n > 0; --n) {
    std::size_t which = piece(random);
    if (which < std::size(pieces) && !(anyBytes && oneIn(random) == 0)) {
      text += pieces[which];
    } else if (anyBytes) {
      text += static_cast<char>(anyByte(random));
    }
  }
  return text;
}

TEST(JSONEscapeTest, RandomTextsAreWrittenAsNlohmannWritesThem) {
  // Random unless ZARVO_ESCAPE_SEED gives the seed, which every failure names.
  const char* given = std::getenv("ZARVO_ESCAPE_SEED");
  const std::uint32_t seed =
      given != nullptr && given[0] != '\0' ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device{}();
  std::cerr << "escape: seed " << seed << " (replay with ZARVO_ESCAPE_SEED=" << seed << ")\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int refused = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text = randomText(random);
    refused += !nlohmannWrites(text);
    SCOPED_TRACE(shown(text));
    ASSERT_TRUE(agreesWithNlohmann(text));
  }
  EXPECT_GT(refused, 100) << "the texts should break UTF-8 now and then";
}

TEST(JSONEscapeTest, ATextCutIntoPiecesOfAnySizeIsTheSameBytes) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 7 == 0 ? "caf\xc3\xa9 \"\x01\"\n" : "sixteen bytes!!!";
  const std::string expected = nlohmannWrites(text).value();
  for (StringScanner scanner : kScanners) {
    for (std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{21}, std::size_t{22}, std::size_t{23},
                               std::size_t{100}, std::size_t{4096}}) {
      SCOPED_TRACE("a window of " + std::to_string(window) +
                   (scanner == StringScanner::native ? ", native" : ", portable"));
      std::string buffer(window, '\0');
      std::string pieces;
      std::size_t fullPieces = 0;
      PieceWriter out({buffer.data(), buffer.size()}, [&](std::string_view piece) -> std::expected<void, Error> {
        fullPieces += piece.size() == window;
        pieces += piece;
        return {};
      });
      writeJSONString(text, out, scanner);
      ASSERT_EQ(out.finish().value_or(0), expected.size());
      EXPECT_EQ(pieces, expected);
      EXPECT_EQ(fullPieces, expected.size() / window) << "every piece but the last fills its window";
    }
  }
}

TEST(JSONEscapeTest, BothScannersMarkTheSameBytesOfABlock) {
  // Every byte value at every place of a block, among bytes of every kind.
  const std::string_view fillers[] = {"a"sv, "\n"sv, "\xe9"sv, "\""sv};
  for (std::string_view filler : fillers) {
    for (int value = 0; value < 256; ++value) {
      for (std::size_t at = 0; at < json_scan::Native::kWidth; ++at) {
        std::string block(json_scan::Native::kWidth, filler[0]);
        block[at] = static_cast<char>(value);
        SCOPED_TRACE(shown(block));
        json_scan::Block native = json_scan::Native::scan(block.data());
        json_scan::Block portable;
        for (std::size_t from = 0; from < block.size(); from += json_scan::Portable::kWidth) {
          json_scan::Block part = json_scan::Portable::scan(block.data() + from);
          portable.escapes |= part.escapes << from;
          portable.nonASCII |= part.nonASCII << from;
          portable.escapeBytes += part.escapeBytes;
        }
        ASSERT_EQ(native.escapes, portable.escapes);
        ASSERT_EQ(native.nonASCII, portable.nonASCII);
        ASSERT_EQ(native.escapeBytes, portable.escapeBytes);
      }
    }
  }
}

TEST(JSONEscapeTest, TheLastShortBlockMarksOnlyTheTextsOwnBytes) {
  for (std::size_t length = 0; length < json_scan::Native::kWidth; ++length) {
    SCOPED_TRACE(length);
    const std::string text(length, '\n');
    const std::uint32_t mine = (std::uint32_t{1} << length) - 1;
    json_scan::Block native = json_scan::lastBlock<json_scan::Native>(text, 0);
    EXPECT_EQ(native.escapes, mine);
    EXPECT_EQ(native.escapeBytes, length);
    EXPECT_EQ(native.nonASCII, 0u);
  }
}

}  // namespace
}  // namespace zarvo
