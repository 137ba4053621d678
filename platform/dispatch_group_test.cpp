// The dispatch group: a notification is queued on the main queue once the count is
// zero, runs there exactly once and only while the main queue runs, sees everything
// done before each leave, and needs no one to keep the group alive.
#include "platform/dispatch_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "testing/main_queue_runner.h"

namespace zarvo {
namespace {

using testing::runMainQueueUntil;

class DispatchGroupTest : public ::testing::Test {
 protected:
  // Nothing a test queued may run in the next one.
  void TearDown() override { MainQueue::shared().runUntilIdle(); }

  MainQueue& queue = MainQueue::shared();
};

TEST_F(DispatchGroupTest, NotifyOnAnEmptyGroupQueuesAtOnceButRunsOnlyWhenTheMainQueueRuns) {
  auto group = DispatchGroup::create();
  int runs = 0;
  bool onMainThread = false;
  group->notify(queue, [&] {
    ++runs;
    onMainThread = MainQueue::isMainThread();
  });
  EXPECT_EQ(runs, 0) << "notify must not run the work inside the call";
  queue.runUntilIdle();  // Runs only what is queued already.
  EXPECT_EQ(runs, 1) << "the notification was not queued at once";
  EXPECT_TRUE(onMainThread);
  queue.runUntilIdle();
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchGroupTest, NotificationWaitsForTheLastLeave) {
  auto group = DispatchGroup::create();
  group->enter();
  group->enter();
  int runs = 0;
  group->notify(queue, [&] { ++runs; });
  queue.runUntilIdle();
  EXPECT_EQ(runs, 0) << "two are still inside";
  group->leave();
  queue.runUntilIdle();
  EXPECT_EQ(runs, 0) << "one is still inside";
  group->leave();
  EXPECT_EQ(runs, 0) << "the last leave queues the notification but does not run it";
  queue.runUntilIdle();
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchGroupTest, EveryNotificationRunsOnceInTheOrderGiven) {
  auto group = DispatchGroup::create();
  group->enter();
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) group->notify(queue, [&order, i] { order.push_back(i); });
  group->leave();
  queue.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(DispatchGroupTest, AGroupCanBeUsedAgainOnceItIsEmpty) {
  auto group = DispatchGroup::create();
  int first = 0, second = 0;
  group->enter();
  group->notify(queue, [&] { ++first; });
  group->leave();
  queue.runUntilIdle();
  group->enter();
  group->notify(queue, [&] { ++second; });
  queue.runUntilIdle();
  EXPECT_EQ(second, 0);
  group->leave();
  queue.runUntilIdle();
  EXPECT_EQ(first, 1) << "a notification that has run never runs again";
  EXPECT_EQ(second, 1);
}

TEST_F(DispatchGroupTest, ManyThreadsLeavingAtOnceNotifyExactlyOnceAndTheirWorkIsVisible) {
  constexpr int kThreads = 16;
  constexpr int kLeavesPerThread = 64;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    auto group = DispatchGroup::create();
    for (int i = 0; i < kThreads * kLeavesPerThread; ++i) group->enter();
    // Plain, unsynchronised slots: only the group's ordering makes them safe to read in
    // the notification (ThreadSanitizer checks that).
    std::vector<int> written(kThreads * kLeavesPerThread, 0);
    auto runs = std::make_shared<int>(0);
    int sum = -1;
    group->notify(queue, [&written, &sum, runs] {
      ++*runs;
      sum = 0;
      for (int value : written) sum += value;
    });
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int k = 0; k < kLeavesPerThread; ++k) {
          written[t * kLeavesPerThread + k] = 1;
          group->leave();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    runMainQueueUntil([&] { return *runs > 0; });
    queue.runUntilIdle();
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(sum, kThreads * kLeavesPerThread);
  }
}

TEST_F(DispatchGroupTest, NotifyRacingTheLastLeaveRunsExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto group = DispatchGroup::create();
    group->enter();
    std::atomic<int> runs{0};
    std::latch start(2);
    std::thread leaver([&] {
      start.arrive_and_wait();
      group->leave();
    });
    std::thread notifier([&] {
      start.arrive_and_wait();
      group->notify(queue, [&] { runs.fetch_add(1); });
    });
    leaver.join();
    notifier.join();
    runMainQueueUntil([&] { return runs.load() > 0; });
    queue.runUntilIdle();
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST_F(DispatchGroupTest, NotificationIsDeliveredWhenEveryHolderHasDroppedTheGroup) {
  constexpr int kThreads = 8;
  int runs = 0;
  std::weak_ptr<DispatchGroup> observer;
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  {
    auto group = DispatchGroup::create();
    observer = group;
    for (int i = 0; i < kThreads; ++i) group->enter();
    group->notify(queue, [&] { ++runs; });
    // From here on only the leaving threads hold the group.
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([held = group, &start]() mutable {
        start.arrive_and_wait();
        held->leave();
        held.reset();
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(observer.expired()) << "the group should be gone before its notification runs";
  EXPECT_EQ(runs, 0);
  runMainQueueUntil([&] { return runs > 0; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace zarvo
