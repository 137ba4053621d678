// UUIDs: the canonical upper-case form of a version 4, RFC 4122 UUID, and no two alike,
// drawn from one thread or from several at once, across the refills of their buffers.
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/reference_checks.h"

namespace zarvo {
namespace {

TEST(UUIDTest, EveryUUIDIsAnUpperCaseVersion4UUIDAndNoTwoAreAlike) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;  // Many refills of each thread's buffer.
  std::mutex mutex;
  std::set<std::string> seen;
  std::vector<std::string> malformed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kEach; ++i) mine.push_back(newUUIDString());
      std::lock_guard lock(mutex);
      for (std::string& uuid : mine) {
        if (!testing::referenceIsUUIDString(uuid, testing::UUIDKind::random)) malformed.push_back(uuid);
        seen.insert(std::move(uuid));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(malformed.empty()) << malformed.front();
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kEach});
}

// The independent check the test above relies on refuses what differs from a random
// UUID string in any one respect.
TEST(UUIDTest, TheIndependentCheckTakesOnlyRandomUUIDStrings) {
  struct Case {
    const char* text;
    bool canonical;  // Upper-case 8-4-4-4-12.
    bool random;     // And version 4, variant 8, 9, A or B.
  };
  const Case cases[] = {
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", true, true},
      {"0F1E2D3C-4B5A-4978-B695-A4B3C2D1E0F9", true, true},
      {"0F1E2D3C-4B5A-1978-8695-A4B3C2D1E0F9", true, false},
      {"0F1E2D3C-4B5A-4978-C695-A4B3C2D1E0F9", true, false},
      {"0F1E2D3C-4B5A-4978-7695-A4B3C2D1E0F9", true, false},
      {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", false, false},
      {"0F1E2D3C4-B5A-4978-8695-A4B3C2D1E0F9", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9-", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9-0", false, false},
      {"0F1E2D3C-4B5A-4978-8695A4B3C2D1E0F9", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0G9", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::referenceIsUUIDString(c.text), c.canonical);
    EXPECT_EQ(testing::referenceIsUUIDString(c.text, testing::UUIDKind::random), c.random);
  }
}

TEST(UUIDTest, EveryRandomDigitTakesEveryValue) {
  // 2,000 UUIDs leave a digit that never varies with odds far below 1 in 10^50.
  std::vector<std::set<char>> values(36);
  for (int i = 0; i < 2000; ++i) {
    std::string uuid = newUUIDString();
    for (std::size_t at = 0; at < uuid.size(); ++at) values[at].insert(uuid[at]);
  }
  for (std::size_t at = 0; at < 36; ++at) {
    SCOPED_TRACE(at);
    std::size_t expected = 16;
    if (at == 8 || at == 13 || at == 18 || at == 23 || at == 14) expected = 1;  // Hyphens, the version.
    if (at == 19) expected = 4;                                                 // The variant: 8, 9, A, B.
    EXPECT_EQ(values[at].size(), expected);
  }
}

}  // namespace
}  // namespace zarvo
