/*
 * Decodes four characters at a time into up to three bytes through a lookup table built at compile
 * time, and gives up with nullopt at the first thing that does not fit.
 */
#include "base/base64.h"

#include <array>

namespace zarvo {
namespace {

constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    // Only the last group's final two places may hold '='; anywhere else it is looked up like
    // other characters, gets -1 and is refused.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int sextet = 0;
      if (k < 4 - static_cast<std::size_t>(padding)) {
        sextet = kValues[static_cast<unsigned char>(text[i + k])];
        if (sextet < 0) return std::nullopt;
      }
      // Padding shifts in as zeros: "Zm8=" gives 25, 38, 60, 0, so `value` is 0x666F00 and the
      // bytes are 0x66 and 0x6F, "fo".
      value = value << 6 | static_cast<unsigned>(sextet);
    }
    bytes.push_back(static_cast<char>(value >> 16 & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(value & 0xFF));
    // The bits that padding leaves unused must be zero, so each text has one decoding.
    if ((padding == 1 && (value & 0xFF) != 0) || (padding == 2 && (value & 0xFFFF) != 0)) return std::nullopt;
  }
  return bytes;
}

}  // namespace zarvo
