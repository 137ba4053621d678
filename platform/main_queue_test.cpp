// The main queue: tasks run one at a time, in the order queued, on the main thread and
// only inside `runUntil`; `runUntil` ends when its condition holds or its deadline
// passes, and a task or a wake from another thread gets it to look again.
#include "platform/main_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/main_queue_runner.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using testing::runMainQueueUntil;

class MainQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { queue.runUntilIdle(); }

  MainQueue& queue = MainQueue::shared();
};

TEST_F(MainQueueTest, TheTestRunsOnTheMainThreadAndOtherThreadsAreNot) {
  EXPECT_TRUE(MainQueue::isMainThread());
  bool other = true;
  std::thread([&] { other = MainQueue::isMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST_F(MainQueueTest, TasksRunInOrderOnTheMainThreadOnlyWhenTheQueueRuns) {
  std::vector<int> order;
  bool allOnMainThread = true;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      allOnMainThread = allOnMainThread && MainQueue::isMainThread();
    });
  }
  EXPECT_TRUE(order.empty()) << "async must not run the task";
  queue.runUntilIdle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnMainThread);
}

TEST_F(MainQueueTest, TasksQueuedFromOtherThreadsRunOnTheMainThreadInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  bool allOnMainThread = true;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < kTasks; ++k) {
        queue.async([&, t, k] {
          seen[t].push_back(k);
          allOnMainThread = allOnMainThread && MainQueue::isMainThread();
          done.fetch_add(1);
        });
      }
    });
  }
  runMainQueueUntil([&] { return done.load() == kThreads * kTasks; });
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(allOnMainThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasks));
    for (int k = 0; k < kTasks; ++k) EXPECT_EQ(seen[t][k], k);
  }
}

TEST_F(MainQueueTest, ATaskQueuedByATaskRunsAfterThoseAlreadyQueued) {
  std::vector<std::string> order;
  queue.async([&] {
    order.push_back("first");
    queue.async([&] { order.push_back("queued by first"); });
  });
  queue.async([&] { order.push_back("second"); });
  queue.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "queued by first"}));
}

TEST_F(MainQueueTest, DeadlinePassingReturnsFalse) {
  int asked = 0;
  bool finished = queue.runUntil(
      [&] {
        ++asked;
        return false;
      },
      MainQueue::Clock::now() + 50ms);
  EXPECT_FALSE(finished);
  EXPECT_GE(asked, 1) << "the condition is asked while the queue is empty";
}

TEST_F(MainQueueTest, ConditionAlreadyTrueReturnsTrue) {
  EXPECT_TRUE(queue.runUntil([] { return true; }, MainQueue::Clock::now() + 10s));
  EXPECT_TRUE(queue.runUntil([] { return true; }));
}

TEST_F(MainQueueTest, ATaskQueuedWhileTheConditionIsAskedRunsBeforeReturning) {
  bool queued = false;
  bool ran = false;
  bool finished = queue.runUntil(
      [&] {
        if (!queued) {
          queued = true;
          queue.async([&] { ran = true; });
        }
        return true;
      },
      MainQueue::Clock::now() + 10s);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, ATaskFromAnotherThreadWakesRunUntil) {
  bool flag = false;  // Written only on the main thread, by the task.
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);  // Let runUntil go to sleep first.
    queue.async([&] { flag = true; });
  });
  bool finished = queue.runUntil([&] { return flag; }, MainQueue::Clock::now() + 10s);
  other.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(flag);
}

TEST_F(MainQueueTest, AWakeFromAnotherThreadMakesRunUntilLookAgain) {
  std::atomic<bool> flag{false};
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    flag.store(true);
    queue.wake();
  });
  bool finished = queue.runUntil([&] { return flag.load(); }, MainQueue::Clock::now() + 10s);
  other.join();
  EXPECT_TRUE(finished);
}

TEST_F(MainQueueTest, WhatATaskCapturedIsReleasedOnTheMainThreadOutsideTheQueuesLock) {
  // Its destructor queues another task: a release under the queue's lock would
  // deadlock here.
  struct Releaser {
    MainQueue* queue;
    bool* releasedOnMainThread;
    bool* followUpRan;
    ~Releaser() {
      *releasedOnMainThread = MainQueue::isMainThread();
      queue->async([ran = followUpRan] { *ran = true; });
    }
  };
  bool releasedOnMainThread = false;
  bool followUpRan = false;
  std::shared_ptr<Releaser> releaser(new Releaser{&queue, &releasedOnMainThread, &followUpRan});
  std::weak_ptr<Releaser> observer = releaser;
  std::thread([&, held = std::move(releaser)]() mutable { queue.async([held = std::move(held)] {}); }).join();
  EXPECT_FALSE(observer.expired()) << "the queued task holds it until it has run";
  runMainQueueUntil([&] { return followUpRan; });
  EXPECT_TRUE(observer.expired());
  EXPECT_TRUE(releasedOnMainThread);
}

// A descriptor the main thread waits for, with no thread of its own: its task runs on
// the main thread once it is readable (data, or its other end closed), once, each watch
// of one descriptor in the order asked; until then nothing runs.
TEST_F(MainQueueTest, ATaskWaitingForADescriptorRunsOnceItIsReadable) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  std::vector<std::string> ran;
  bool onMainThread = true;
  queue.whenReadable(pipe[0], [&] {
    ran.push_back("first");
    onMainThread = onMainThread && MainQueue::isMainThread();
  });
  queue.whenReadable(pipe[0], [&] { ran.push_back("second"); });
  EXPECT_FALSE(queue.runUntil([] { return false; }, MainQueue::Clock::now() + 50ms)) << "nothing to read yet";
  EXPECT_TRUE(ran.empty());
  std::thread writer([&] { (void)!::write(pipe[1], "x", 1); });
  runMainQueueUntil([&] { return ran.size() == 2; });
  writer.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(onMainThread);

  // A closed other end is readable too: what waits for it learns that it is over.
  bool hungUp = false;
  queue.whenReadable(pipe[0], [&] { hungUp = true; });
  char byte;
  ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
  ::close(pipe[1]);
  runMainQueueUntil([&] { return hungUp; });
  ::close(pipe[0]);
}

}  // namespace
}  // namespace zarvo
