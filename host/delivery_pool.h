// `DeliveryPool`: the host's threads, on which it delivers loads and open completions.
//
// Tasks run on one of at most `maxThreads` threads, each no earlier than its due time,
// in the order of their due times (ties in the order posted), several at once. A thread
// takes one task at a time, so a task that blocks (an opener that runs for seconds, a
// pipe that is slow to fill) holds up no other task while a thread is free. Threads are
// started as the work needs them, one at a time: a share of three attachments does not
// start eight. `shutDown` drops the tasks not yet started, uncalled, and joins the
// threads; the destructor does the same.
//
// Every member is safe from any thread but `shutDown`, which is not for a pool thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo {

class DeliveryPool {
 public:
  using Task = std::move_only_function<void() &&>;
  using Clock = std::chrono::steady_clock;

  explicit DeliveryPool(std::size_t maxThreads);
  ~DeliveryPool();
  DeliveryPool(const DeliveryPool&) = delete;
  DeliveryPool& operator=(const DeliveryPool&) = delete;

  // Runs `task` on a pool thread once `delay` has passed.
  void post(std::chrono::nanoseconds delay, Task task);
  // The same for many tasks, each at its due time, under one lock.
  void postAll(std::vector<std::pair<Clock::time_point, Task>> tasks);

  // Drops the queued tasks and joins the threads.
  void shutDown();

 private:
  void work();
  // With the lock held: a sleeping thread is woken for new work, or, when none sleeps,
  // one more is started (up to `maxThreads_`).
  void findAThread(std::unique_lock<std::mutex>& lock);

  // The tasks not yet started, in the order of their due times (ties in posting order).
  // Tasks due when they are posted (nearly all of them) wait in a FIFO, which takes a
  // burst of many thousands at no cost per task; only later ones go into a heap.
  class Queue {
   public:
    void push(Clock::time_point due, Task task, Clock::time_point now);
    bool empty() const { return due_.empty() && later_.empty(); }
    // The earliest due time. Not on an empty queue.
    Clock::time_point earliest() const;
    // Takes the earliest task. Not on an empty queue.
    Task pop();

   private:
    struct Entry {
      Clock::time_point due;
      std::uint64_t order;
      Task task;
    };
    struct Later {
      bool operator()(const Entry& a, const Entry& b) const {
        return std::pair(a.due, a.order) > std::pair(b.due, b.order);
      }
    };
    std::uint64_t posted_ = 0;
    std::deque<Entry> due_;
    std::priority_queue<Entry, std::vector<Entry>, Later> later_;
  };

  const std::size_t maxThreads_;
  std::mutex mutex_;  // Guards everything below.
  std::condition_variable changed_;
  Queue queue_;
  std::size_t sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarvo
