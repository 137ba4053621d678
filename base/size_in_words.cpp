/*
 * Tries GiB first, then MiB, and falls back to plain bytes; it divides only without remainder, so
 * no size is rounded.
 */
#include "base/size_in_words.h"

namespace zarvo {

std::string sizeInWords(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // 0 divides evenly too, hence the lower bound.
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace zarvo
