// Independent checks that tests and fuzz targets compare the code's answers against:
// each is written differently from the code it checks, and uses none of the platform
// layer. Header-only and free of GoogleTest, so the fuzz targets can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::testing {

// UTF-8 judged by value: the sequence's length from the lead's bit pattern, the
// continuation bits checked, the code point assembled, and only then overlong forms,
// surrogates and values past U+10FFFF rejected (the production check works by the ranges
// of the second byte instead).
inline bool referenceIsValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t codePoint;
    std::uint32_t smallest;
    if ((lead & 0x80) == 0x00) {
      length = 1, codePoint = lead, smallest = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto continuation = static_cast<unsigned char>(bytes[i + k]);
      if ((continuation & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    if (codePoint < smallest) return false;                        // overlong
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;  // surrogate
    if (codePoint > 0x10FFFF) return false;                        // past Unicode
    i += length;
  }
  return true;
}

// The value of a hexadecimal digit, or -1.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A receiver's own percent-decoding: "%XY" becomes its byte, everything else ("+"
// included) stays. Strict: none when a "%" does not start a complete "%XY".
inline std::optional<std::string> strictPercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// Where compact JSON breaks down: the offset of the first whitespace outside string
// literals, or of the whole text when it is not one object; none when it is compact.
inline std::optional<std::size_t> firstNonCompactByte(std::string_view json) {
  if (json.empty() || json.front() != '{' || json.back() != '}') return 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace zarvo::testing
