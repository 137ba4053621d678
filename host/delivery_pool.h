// `DeliveryPool`: the host's threads, on which it delivers loads and open completions.
//
// Tasks run on one of at most `maxThreads` threads, each no earlier than its due time,
// in the order of their due times (ties in the order posted); several run at once.
// Threads are started as the work needs them, so a share of three attachments does not
// start eight. A thread that runs out of work looks for more for a few microseconds
// before it sleeps, and a post wakes a sleeping thread only when no thread is looking:
// a burst of posts is taken up without a wake-up for each. `shutDown` drops the tasks
// not yet started, uncalled, and joins the threads; the destructor does the same.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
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

  // Runs `task` on a pool thread once `delay` has passed. Any thread.
  void post(std::chrono::nanoseconds delay, Task task);
  // The same for many tasks, each at its due time, with one wake-up for all. Any thread.
  void postAll(std::vector<std::pair<Clock::time_point, Task>> tasks);

  // Drops the queued tasks and joins the threads. Not from a pool thread.
  void shutDown();

 private:
  void work();
  // With the lock held: starts threads and wakes sleeping ones for `added` new tasks.
  // Returns how many sleeping threads to wake once the lock is let go.
  std::size_t threadsFor(std::size_t added);
  // With the lock held: starts one more thread, unless there are `maxThreads` already.
  void startThread();
  // Whether a task may be due; read without the lock while looking for work.
  bool mayHaveWork() const { return queued_.load(std::memory_order_relaxed) > 0; }

  // The tasks not yet started, in the order of their due times (ties in posting order).
  // Tasks already due when they are posted (nearly all of them) wait in a FIFO, which
  // keeps a burst of many thousands cheap to hold; only later ones go into the ordered map.
  class Queue {
   public:
    void push(Clock::time_point due, Task task, Clock::time_point now);
    bool empty() const { return due_.empty() && later_.empty(); }
    std::size_t size() const { return due_.size() + later_.size(); }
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
    std::uint64_t posted_ = 0;
    std::deque<Entry> due_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Task> later_;
  };

  const std::size_t maxThreads_;
  std::mutex mutex_;  // Guards everything below but `queued_`.
  std::condition_variable changed_;
  Queue queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for looking without the lock.
  std::size_t looking_ = 0;   // Threads awake without a task, about to take one or to sleep.
  std::size_t sleeping_ = 0;  // Threads waiting on `changed_`.
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarvo
