#include "base/displayed.h"

#include "base/utf8.h"

namespace zarvo {
namespace {

// The length of the valid UTF-8 sequence at the start of `rest`, or 0.
std::size_t sequenceLength(std::string_view rest) {
  for (std::size_t length = 2; length <= 4 && length <= rest.size(); ++length) {
    if (isValidUTF8(rest.substr(0, length))) return length;
  }
  return 0;
}

// `text` with line breaks, tabs, carriage returns, `quote` and backslashes escaped (\n,
// \t, \r, \", \\), and every other control character and byte that is not UTF-8
// as \xHH; valid UTF-8 beyond ASCII kept as it is. What both a message's quotes and a
// shell's $'...' read back.
std::string escaped(std::string_view text, char quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    switch (text[i]) {
      case '\n': shown += "\\n"; continue;
      case '\t': shown += "\\t"; continue;
      case '\r': shown += "\\r"; continue;
      case '\\': shown += "\\\\"; continue;
      default: break;
    }
    if (text[i] == quote) {
      shown += '\\';
      shown += quote;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += text[i];
    } else if (std::size_t length = byte >= 0x80 ? sequenceLength(text.substr(i)) : 0; length > 0) {
      shown.append(text.substr(i, length));
      i += length - 1;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
  }
  return shown;
}

}  // namespace

std::string displayed(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '\'' || c == ' ') plain = false;
  }
  if (plain && isValidUTF8(text)) return std::string(text);
  return "\"" + escaped(text, '"') + "\"";
}

std::string displayedMessage(std::string_view message) {
  bool plain = isValidUTF8(message);
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) plain = false;
  }
  return plain ? std::string(message) : displayed(message);
}

std::string shellQuoted(std::string_view text) {
  bool plain = !text.empty() && isValidUTF8(text);
  bool printable = isValidUTF8(text);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool safe = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/._-+=:,@%").find(c) != std::string_view::npos;
    plain = plain && safe;
    printable = printable && byte >= 0x20 && byte != 0x7f;
  }
  if (plain) return std::string(text);
  if (printable) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  return "$'" + escaped(text, '\'') + "'";
}

std::string displayedAtMost(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return displayed(text);
  return displayed(text.substr(0, bytes)) + "...";
}

}  // namespace zarvo
