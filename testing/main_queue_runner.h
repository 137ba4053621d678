// `runMainQueueUntil`: runs the platform's main queue on the test's thread until a
// condition holds, failing the test instead of hanging it when a timeout passes first.
// Needs the platform alone, so the platform's own tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/main_queue.h"

namespace zarvo::testing {

inline void runMainQueueUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  bool finished = MainQueue::shared().runUntil(done, MainQueue::Clock::now() + timeout);
  EXPECT_TRUE(finished) << "timed out waiting on the main queue";
}

}  // namespace zarvo::testing
