// The delivery pool: tasks run in the order of their due times, several run at once,
// and shutting down drops the tasks not yet started without calling them.
#include "host/delivery_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// All due times are taken from one `now`, so that the order does not depend on how fast
// the test itself runs: ties run in the order posted, whether posted one by one or in a
// burst, and whether due at once or later.
TEST(DeliveryPoolTest, TasksRunInTheOrderOfTheirDueTimes) {
  DeliveryPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
  };
  const auto now = DeliveryPool::Clock::now();
  std::vector<std::pair<DeliveryPool::Clock::time_point, DeliveryPool::Task>> first, burst;
  first.emplace_back(now + 300ms, [&] {
    record(300);
    last.set_value();
  });
  first.emplace_back(now + 100ms, [&] { record(100); });
  pool.postAll(std::move(first));
  burst.emplace_back(now, [&] { record(0); });
  burst.emplace_back(now + 200ms, [&] { record(200); });
  burst.emplace_back(now, [&] { record(1); });
  burst.emplace_back(now + 100ms, [&] { record(101); });
  pool.postAll(std::move(burst));
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 100, 101, 200, 300}));
}

TEST(DeliveryPoolTest, SeveralTasksRunAtOnce) {
  constexpr int kThreads = 4;
  DeliveryPool pool(kThreads);
  // Each task waits for all the others: they finish only if all run at the same time.
  auto together = std::make_shared<std::latch>(kThreads);
  auto done = std::make_shared<std::latch>(kThreads);
  std::vector<std::pair<DeliveryPool::Clock::time_point, DeliveryPool::Task>> burst;
  for (int i = 0; i < kThreads; ++i) {
    burst.emplace_back(DeliveryPool::Clock::now(), [together, done] {
      together->arrive_and_wait();
      done->count_down();
    });
  }
  pool.postAll(std::move(burst));
  auto finished = std::async(std::launch::async, [done] { done->wait(); });
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready) << "the tasks ran one after another";
  if (finished.wait_for(0s) != std::future_status::ready) std::abort();  // Nothing else would end the test.
}

TEST(DeliveryPoolTest, ShutDownDropsTasksNotYetStartedUncalled) {
  auto called = std::make_shared<bool>(false);
  std::weak_ptr<bool> held = called;
  {
    DeliveryPool pool(2);
    pool.post(1h, [called] { *called = true; });
    called.reset();
    EXPECT_FALSE(held.expired()) << "the queued task holds what it captured";
    pool.shutDown();
    EXPECT_TRUE(held.expired()) << "shutDown drops the task";
    pool.post(0ms, [] { ADD_FAILURE() << "a pool that is shut down runs nothing"; });
  }
}

}  // namespace
}  // namespace zarvo
