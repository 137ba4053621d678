// A second, deliberately different UTF-8 check for the fuzz targets to compare the
// code's answers against: it decodes each sequence into its code point and then rejects
// overlong forms, surrogates and values past U+10FFFF by value, rather than by the
// ranges of the second byte as the production check does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarvo::fuzz {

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
    if (codePoint < smallest) return false;                         // overlong
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;   // surrogate
    if (codePoint > 0x10FFFF) return false;                         // past Unicode
    i += length;
  }
  return true;
}

}  // namespace zarvo::fuzz
