// Bytes given as UTF-16 text (the command's --data under public.utf16-plain-text or
// public.utf16-external-plain-text), checked and made UTF-8: the extension reads the
// bytes of every text type as UTF-8, and UTF-16 of ASCII is valid UTF-8 with a NUL after
// each letter, so the host hands such bytes over only as the text they spell.
//
// A leading byte-order mark says the order and is dropped (FE FF big-endian, FF FE
// little-endian); without one the order is the type's: the machine's own for
// public.utf16-plain-text (little-endian here), big-endian for
// public.utf16-external-plain-text, the form for data that leaves the machine. glibc's
// iconv is not used: its errors would not say which code unit is wrong or where.
// Strict: an odd number of bytes, a high surrogate that no low surrogate follows and a
// low surrogate that follows no high one are no text. Any other code unit, U+0000,
// U+FFFE and a U+FEFF past the first included, is a character like any other.
#pragma once

#include <bit>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zarvo {

// The order of the bytes of a code unit.
enum class ByteOrder { bigEndian, littleEndian };
inline constexpr ByteOrder kNativeByteOrder =
    std::endian::native == std::endian::little ? ByteOrder::littleEndian : ByteOrder::bigEndian;

class UTF16Text {
 public:
  // `bytes` checked, read in `unmarked` order when no mark says another, the size of
  // their text in UTF-8 counted; or why they are no UTF-16, as a phrase ("the low
  // surrogate DC00 at offset 2 follows no high surrogate (read as little-endian: there
  // is no byte-order mark)"), offsets counted in bytes from the first, the mark's
  // included. `bytes` must outlive the result.
  static std::expected<UTF16Text, std::string> check(std::string_view bytes, ByteOrder unmarked);

  // How many bytes `utf8` makes, known before anything is made, so that a caller can
  // see whether it may take the memory first.
  std::size_t utf8Size() const { return utf8Size_; }
  std::string utf8() const;

 private:
  UTF16Text(std::string_view units, bool littleEndian, std::size_t utf8Size)
      : units_(units), littleEndian_(littleEndian), utf8Size_(utf8Size) {}

  std::string_view units_;  // After the mark.
  bool littleEndian_;
  std::size_t utf8Size_;
};

}  // namespace zarvo
