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

// Which UUID strings a check takes: any in the canonical upper-case form, or only
// random ones (version 4, RFC 4122 variant), which are all the code ever makes.
enum class UUIDKind { any, random };

// A UUID string told by its groups: split at every "-", it is exactly five groups of 8,
// 4, 4, 4 and 12 upper-case hexadecimal digits (the share directory's recogniser checks
// fixed positions instead). For a random one, the third group starts with the version,
// 4, and the fourth with the variant, one of 8, 9, A and B.
inline bool referenceIsUUIDString(std::string_view text, UUIDKind kind = UUIDKind::any) {
  constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string_view groups[5];
  std::size_t count = 0;
  for (std::string_view rest = text;;) {
    if (count == 5) return false;  // A sixth group.
    std::size_t hyphen = rest.find('-');
    groups[count++] = rest.substr(0, hyphen);
    if (hyphen == std::string_view::npos) break;
    rest.remove_prefix(hyphen + 1);
  }
  if (count != 5) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (groups[i].size() != kGroupLengths[i]) return false;
    if (groups[i].find_first_not_of(kDigits) != std::string_view::npos) return false;
  }
  if (kind == UUIDKind::any) return true;
  return groups[2].front() == '4' && std::string_view("89AB").find(groups[3].front()) != std::string_view::npos;
}

// A manifest's name: "share-", a UUID string, ".json", in exactly these cases.
inline bool referenceIsManifestName(std::string_view name, UUIDKind kind = UUIDKind::any) {
  constexpr std::string_view kPrefix = "share-", kSuffix = ".json";
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return false;
  }
  return referenceIsUUIDString(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()), kind);
}

// The extension of a stored copy's name, a UUID string, ".", and 1 to 16 ASCII letters
// and digits, read from the last "."; none when `name` is no stored copy's name.
inline std::optional<std::string_view> referenceStoredFileExtension(std::string_view name,
                                                                    UUIDKind kind = UUIDKind::any) {
  constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 16) return std::nullopt;
  if (extension.find_first_not_of(kLettersAndDigits) != std::string_view::npos) return std::nullopt;
  if (!referenceIsUUIDString(name.substr(0, dot), kind)) return std::nullopt;
  return extension;
}

inline bool referenceIsStoredFileName(std::string_view name, UUIDKind kind = UUIDKind::any) {
  return referenceStoredFileExtension(name, kind).has_value();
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
