// The JSON string writer's scan: which bytes of a block of text a JSON string cannot
// hold as they are (control characters below 0x20, `"` and `\`), and which lie beyond
// ASCII (for the size pass, which checks their UTF-8). Blocks in which neither occurs,
// nearly all of a text, are passed whole.
//
// Two scanners with one answer: SSE2, 16 bytes at once (always there on x86-64), and a
// portable one that looks at eight bytes one by one, for other architectures. `Native`
// is the one the build's architecture selects; the tests compare both. Header only, so
// that the writer's loops inline the scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvo::json_scan {

// What a block holds: bit k stands for the block's byte k.
struct Block {
  std::uint32_t escapes = 0;
  std::uint32_t nonASCII = 0;
  // What the block's escapes add to its bytes: one for a short form (`\n`), five for a
  // `\u00xx`. Counted without a branch, since blocks with and without escapes alternate
  // in no order a processor could predict.
  std::uint32_t escapeBytes = 0;
};

constexpr bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// What the escape of `byte` adds to it, or 0 for a byte that needs none.
constexpr std::uint32_t escapeBytes(unsigned char byte) {
  if (!needsEscape(byte)) return 0;
  bool shortForm =
      byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
  return shortForm ? 1 : 5;
}

struct Portable {
  static constexpr std::size_t kWidth = 8;

  static Block scan(const char* bytes) {
    Block block;
    for (std::size_t k = 0; k < kWidth; ++k) {
      auto byte = static_cast<unsigned char>(bytes[k]);
      block.escapes |= std::uint32_t{needsEscape(byte)} << k;
      block.nonASCII |= std::uint32_t{byte >= 0x80} << k;
      block.escapeBytes += escapeBytes(byte);
    }
    return block;
  }
};

#if defined(__SSE2__)
struct SSE2 {
  static constexpr std::size_t kWidth = 16;

  static Block scan(const char* bytes) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // A byte is at most `bound` (unsigned) when the smaller of the two is the byte.
    auto atMost = [](__m128i value, char bound) {
      return _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(bound)), value);
    };
    const __m128i controls = atMost(block, 0x1F);
    const __m128i escapes = _mm_or_si128(
        controls, _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    // The short forms among the controls: 0x08 to 0x0A, 0x0C and 0x0D.
    const __m128i shortControls = _mm_or_si128(atMost(_mm_sub_epi8(block, _mm_set1_epi8(0x08)), 2),
                                               atMost(_mm_sub_epi8(block, _mm_set1_epi8(0x0C)), 1));
    // One for every escape, four more for each `\u00xx`, summed across the bytes.
    const __m128i added = _mm_add_epi8(_mm_and_si128(escapes, _mm_set1_epi8(1)),
                                       _mm_and_si128(_mm_andnot_si128(shortControls, controls), _mm_set1_epi8(4)));
    const __m128i sums = _mm_sad_epu8(added, _mm_setzero_si128());
    // The mask takes the top bit of each byte: set in the bytes beyond ASCII.
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(escapes)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(block)),
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)))};
  }
};
using Native = SSE2;
#else
using Native = Portable;
#endif

// Asks for the bytes a little ahead of `at` to be brought into the cache: the
// processor's own prefetcher stops at the end of each 4 KiB page, and a pass over a
// text of many MiB then waits for memory at every page (measured: the size pass and the
// writer over a 64 MiB text took a third longer without it). Only a hint: no byte
// is read, and none past the text's end is asked for.
[[gnu::always_inline]] inline void prefetchAhead(std::string_view text, std::size_t at) {
  constexpr std::size_t kAhead = 2048;
  __builtin_prefetch(text.data() + std::min(text.size(), at + kAhead));
}

// The last block of a text, shorter than `kWidth`, as if followed by bytes that are
// neither (no bit stands for them).
template <class Scanner>
Block lastBlock(std::string_view text, std::size_t at) {
  char padded[Scanner::kWidth];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, text.data() + at, text.size() - at);
  return Scanner::scan(padded);
}

// The block that begins at `at`: `kWidth` bytes, or the last, shorter block. Always
// inlined into the writer's loops, which take nearly all of a text here.
template <class Scanner>
[[gnu::always_inline]] inline Block blockAt(std::string_view text, std::size_t at) {
  if (text.size() - at >= Scanner::kWidth) [[likely]]
    return Scanner::scan(text.data() + at);
  return lastBlock<Scanner>(text, at);
}

}  // namespace zarvo::json_scan
