/*
 * Turns UTF-16 bytes into UTF-8 in two passes over one decoder. `check` settles the byte order,
 * looks for a lone surrogate and adds up the UTF-8 size; `utf8` walks the same units again and
 * writes into a string of exactly that size. The object keeps a view, not a copy, so the bytes
 * must stay alive and unchanged until the second pass is done.
 */
#include "host/utf16_text.h"

#include <cstdint>

namespace zarvo {
namespace {

// Needs `at + 1` inside `units`. Without the unsigned casts, a byte such as 0xD8 could sign-extend
// and overwrite the other half.
std::uint16_t unitAt(std::string_view units, std::size_t at, bool littleEndian) {
  auto first = static_cast<unsigned char>(units[at]);
  auto second = static_cast<unsigned char>(units[at + 1]);
  return static_cast<std::uint16_t>(littleEndian ? first | second << 8 : first << 8 | second);
}

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string hex4(std::uint16_t unit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[unit >> 12], kDigits[(unit >> 8) & 0xF], kDigits[(unit >> 4) & 0xF], kDigits[unit & 0xF]};
}

// Code points in the order the units come: each unit, or the pair of surrogates that
// makes one code point. `step` is called with the code point and the offset of its
// first unit; false when a surrogate stands alone, with `offset` and `unit` set to it.
template <typename Step>
bool eachCodePoint(std::string_view units, bool littleEndian, std::size_t& offset, std::uint16_t& unit, Step step) {
  // Pairs of bytes are always whole here: `check` refuses odd sizes first, and a mark takes off
  // two.
  for (std::size_t at = 0; at < units.size(); at += 2) {
    std::uint16_t first = unitAt(units, at, littleEndian);
    if (isHighSurrogate(first)) {
      // Past the end, 0 stands in: it is no low surrogate, so a high one in last place fails like
      // any other.
      std::uint16_t second = at + 2 < units.size() ? unitAt(units, at + 2, littleEndian) : 0;
      if (!isLowSurrogate(second)) {
        offset = at, unit = first;
        return false;
      }
      // For D83D DE00: 0x3D << 10 is 0xF400, and adding 0x200 and 0x10000 gives 0x1F600.
      step(0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) + (second - 0xDC00));
      at += 2;
    } else if (isLowSurrogate(first)) {
      offset = at, unit = first;
      return false;
    } else {
      step(first);
    }
  }
  return true;
}

std::size_t utf8Length(std::uint32_t codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

}  // namespace

std::expected<UTF16Text, std::string> UTF16Text::check(std::string_view bytes, ByteOrder unmarked) {
  if (bytes.size() % 2 != 0) {
    return std::unexpected("they are an odd number (" + std::to_string(bytes.size()) +
                           "), and UTF-16 comes in code units of two bytes");
  }
  bool littleEndian = unmarked == ByteOrder::littleEndian;
  const char* order = littleEndian ? " (read as little-endian: there is no byte-order mark)"
                                   : " (read as big-endian: there is no byte-order mark)";
  std::size_t markSize = 0;
  if (bytes.starts_with("\xFF\xFE")) {
    littleEndian = true, markSize = 2, order = " (read as little-endian, as its byte-order mark says)";
  } else if (bytes.starts_with("\xFE\xFF")) {
    littleEndian = false, markSize = 2, order = " (read as big-endian, as its byte-order mark says)";
  }
  std::string_view units = bytes.substr(markSize);
  std::size_t size = 0;
  std::size_t offset = 0;
  std::uint16_t unit = 0;
  auto count = [&size](std::uint32_t codePoint) { size += utf8Length(codePoint); };
  if (!eachCodePoint(units, littleEndian, offset, unit, count)) {
    // `offset` counts from after the mark, so `markSize` is added back: FF FE 00 DC reports offset
    // 2.
    return std::unexpected("the " + std::string(isHighSurrogate(unit) ? "high" : "low") + " surrogate " + hex4(unit) +
                           " at offset " + std::to_string(markSize + offset) +
                           (isHighSurrogate(unit) ? " has no low surrogate after it" : " follows no high surrogate") +
                           order);
  }
  return UTF16Text(units, littleEndian, size);
}

std::string UTF16Text::utf8() const {
  // Made to its size at once and filled in place: a text may be of many MiB.
  std::string text(utf8Size_, '\0');
  char* out = text.data();
  // Writes unchecked. The room suffices only while the branches below split at the same limits as
  // `utf8Length`, so change both together.
  auto put = [&out](std::uint32_t bits) { *out++ = static_cast<char>(bits); };
  std::size_t offset = 0;
  std::uint16_t unit = 0;
  // Checked already: every surrogate has its pair.
  eachCodePoint(units_, littleEndian_, offset, unit, [&put](std::uint32_t codePoint) {
    if (codePoint < 0x80) {
      put(codePoint);
    } else if (codePoint < 0x800) {
      put(0xC0 | codePoint >> 6), put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      // U+20AC gives E2 82 AC: its top 4 bits, then 6, then 6.
      put(0xE0 | codePoint >> 12), put(0x80 | ((codePoint >> 6) & 0x3F)), put(0x80 | (codePoint & 0x3F));
    } else {
      put(0xF0 | codePoint >> 18), put(0x80 | ((codePoint >> 12) & 0x3F)), put(0x80 | ((codePoint >> 6) & 0x3F)),
          put(0x80 | (codePoint & 0x3F));
    }
  });
  return text;
}

}  // namespace zarvo
