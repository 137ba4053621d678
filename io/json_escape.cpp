#include "io/json_escape.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.h"
#include "io/json_scan.h"

namespace zarvo {
namespace {

using json_scan::blockAt;

// What a byte that cannot stand in a JSON string as it is becomes: the short forms, and
// `\u00xx` with lower-case digits for the other control characters.
struct Escape {
  char bytes[6];
  unsigned char size;
};

constexpr std::array<Escape, 0x80> kEscapes = [] {
  std::array<Escape, 0x80> escapes{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned byte = 0; byte < 0x20; ++byte) {
    escapes[byte] = {{'\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xF]}, 6};
  }
  escapes['\b'] = {{'\\', 'b'}, 2};
  escapes['\t'] = {{'\\', 't'}, 2};
  escapes['\n'] = {{'\\', 'n'}, 2};
  escapes['\f'] = {{'\\', 'f'}, 2};
  escapes['\r'] = {{'\\', 'r'}, 2};
  escapes['"'] = {{'\\', '"'}, 2};
  escapes['\\'] = {{'\\', '\\'}, 2};
  return escapes;
}();

// The size pass counts with the scanner's sizes; they are these escapes' own.
static_assert([] {
  for (unsigned byte = 0; byte < kEscapes.size(); ++byte) {
    unsigned added = kEscapes[byte].size == 0 ? 0 : kEscapes[byte].size - 1u;
    if (added != json_scan::escapeBytes(static_cast<unsigned char>(byte))) return false;
  }
  return true;
}());

const Escape& escapeOf(char byte) { return kEscapes[static_cast<unsigned char>(byte)]; }

// Every byte counts once, and each escape what it adds to its byte. With `checkUTF8`, a
// block is taken up to its first byte beyond ASCII; the sequences from there until
// ASCII again are checked one by one, and the first that is not valid ends the pass.
template <class Scanner, bool checkUTF8>
std::optional<std::uint64_t> sizeOf(std::string_view text) {
  std::uint64_t size = 2 + text.size();  // With the quotes.
  std::size_t i = 0;
  while (i < text.size()) {
    json_scan::prefetchAhead(text, i);
    const json_scan::Block block = blockAt<Scanner>(text, i);
    if (!checkUTF8 || block.nonASCII == 0) [[likely]] {
      size += block.escapeBytes;
      i += Scanner::kWidth;
      continue;
    }
    // The block's bytes before the first beyond ASCII, escape by escape.
    const std::size_t ascii = static_cast<std::size_t>(std::countr_zero(block.nonASCII));
    for (std::uint32_t escapes = block.escapes & ((std::uint32_t{1} << ascii) - 1); escapes != 0;
         escapes &= escapes - 1) {
      size += json_scan::escapeBytes(static_cast<unsigned char>(text[i + std::countr_zero(escapes)]));
    }
    i += ascii;
    do {
      std::size_t length = validUTF8SequenceLength(text, i);
      if (length == 0) return std::nullopt;
      i += length;
    } while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80);
  }
  return size;
}

// `bytes`, whose escapes `escapes` marks, escape by escape.
void appendEscaped(std::string_view bytes, std::uint32_t escapes, PieceWriter& out) {
  std::size_t run = 0;
  for (; escapes != 0; escapes &= escapes - 1) {
    const std::size_t at = static_cast<std::size_t>(std::countr_zero(escapes));
    out.append(bytes.substr(run, at - run));
    const Escape& escape = escapeOf(bytes[at]);
    out.append(std::string_view(escape.bytes, escape.size));
    run = at + 1;
  }
  out.append(bytes.substr(run));
}

// A block at a time, copied whole into the room at the end of the window before it is
// known to need no escape; when it holds one, only the bytes before it are kept, its
// escape follows, and the next block starts after it. The room is written through a
// pointer of this loop's own, so that its stores need not be taken for changes to the
// writer. The text's last bytes, fewer than a block, and the blocks for which the window
// has no such room left go through `append`, which delivers the window when it is full.
template <class Scanner>
void write(std::string_view text, PieceWriter& out) {
  constexpr std::size_t kWidth = Scanner::kWidth;
  constexpr std::size_t kMostPerBlock = kWidth + sizeof(Escape::bytes);
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  out.append('"');
  std::size_t i = 0;
  while (size - i >= kWidth && !out.failed()) {
    const std::span<char> room = out.room();
    if (room.size() < kMostPerBlock) {
      appendEscaped(text.substr(i, kWidth), Scanner::scan(bytes + i).escapes, out);
      i += kWidth;
      continue;
    }
    char* to = room.data();
    char* const last = room.data() + room.size() - kMostPerBlock;  // Where the last block may start.
    for (; size - i >= kWidth && to <= last;) {
      json_scan::prefetchAhead(text, i);
      const std::uint32_t escapes = Scanner::scan(bytes + i).escapes;
      std::memcpy(to, bytes + i, kWidth);
      if (escapes == 0) {
        to += kWidth;
        i += kWidth;
        continue;
      }
      const std::size_t run = static_cast<std::size_t>(std::countr_zero(escapes));
      const Escape& escape = escapeOf(bytes[i + run]);
      std::memcpy(to + run, escape.bytes, sizeof escape.bytes);
      to += run + escape.size;
      i += run + 1;
    }
    out.commit(static_cast<std::size_t>(to - room.data()));
  }
  if (out.failed()) return;
  appendEscaped(text.substr(i), json_scan::lastBlock<Scanner>(text, i).escapes, out);
  out.append('"');
}

}  // namespace

std::optional<std::uint64_t> jsonStringSize(std::string_view text, StringScanner scanner) {
  if (scanner == StringScanner::portable) return sizeOf<json_scan::Portable, true>(text);
  return sizeOf<json_scan::Native, true>(text);
}

std::uint64_t jsonStringSizeUnchecked(std::string_view text, StringScanner scanner) {
  if (scanner == StringScanner::portable) return *sizeOf<json_scan::Portable, false>(text);
  return *sizeOf<json_scan::Native, false>(text);
}

void writeJSONString(std::string_view text, PieceWriter& out, StringScanner scanner) {
  if (scanner == StringScanner::portable) return write<json_scan::Portable>(text, out);
  write<json_scan::Native>(text, out);
}

}  // namespace zarvo
