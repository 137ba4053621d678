// UUIDs: the canonical upper-case form of a version 4, RFC 4122 UUID, and no two alike,
// drawn from one thread or from several at once, across the refills of their buffers.
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zarvo {
namespace {

// Checked character by character, without the code's own layout.
bool isCanonicalVersion4(const std::string& uuid) {
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos;
}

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
        if (!isCanonicalVersion4(uuid)) malformed.push_back(uuid);
        seen.insert(std::move(uuid));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(malformed.empty()) << malformed.front();
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kEach});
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
