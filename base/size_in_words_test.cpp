// Sizes in words: whole GiB and MiB by their unit, anything else in bytes.
#include "base/size_in_words.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(SizeInWordsTest, AWholeNumberOfAUnitIsNamedByItAndAnythingElseInBytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    std::uint64_t bytes;
    const char* words;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {kMiB - 1, "1048575 bytes"},
      {kMiB, "1 MiB"},
      {kMiB + 1, "1048577 bytes"},
      {768 * kMiB, "768 MiB"},
      {1024 * kMiB - 1, "1073741823 bytes"},
      {1024 * kMiB, "1 GiB"},
      {1025 * kMiB, "1025 MiB"},
      {std::uint64_t{4} << 30, "4 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sizeInWords(c.bytes), c.words);
  }
}

}  // namespace
}  // namespace zarvo
