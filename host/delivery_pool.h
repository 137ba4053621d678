// `DeliveryPool`: the host's threads, on which it delivers loads and open completions.
//
// Tasks run on one of at most `maxThreads` threads, each no earlier than its due time,
// in the order of their due times (ties in the order posted), several at once when they
// need to be. A thread takes one task at a time. While one thread works through tasks
// that are due, another only watches: it joins in when no task has been taken for
// `kJoinAfter`, that is when every working thread is held up (an opener that runs for
// seconds, a pipe that is slow to fill), and then a further thread watches, up to
// `maxThreads`. So a task that blocks holds up the others for no longer than
// `kJoinAfter`, while a burst of quick tasks runs on one thread, without the cost of
// threads taking turns at the queue, at the allocator and at the locks the tasks take
// (measured: 100,000 deliveries, and 10,000 files stored into one directory, where eight
// threads spent three times the CPU of one). `shutDown` drops the tasks not yet started,
// uncalled, and joins the threads; the destructor does the same.
//
// The first thread starts with the pool, so that a pool that can have none (a limit on
// processes, ulimit -u, that the process has reached) is known before any task is
// posted (`cannotStart`); a further thread that cannot start leaves the work to those
// there are.
//
// Every member is safe from any thread but `shutDown`, which is not for a pool thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo {

class DeliveryPool {
 public:
  using Task = std::move_only_function<void() &&>;
  using Clock = std::chrono::steady_clock;

  // How long due work waits on the working threads before another thread joins in.
  static constexpr std::chrono::milliseconds kJoinAfter{2};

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

  // Why the pool has no thread (the errno of its first thread's start, EAGAIN), or
  // none when it has one: a pool without one runs no task.
  std::optional<int> cannotStart() const { return cannotStart_; }

 private:
  void work();
  // With the lock held: makes sure that due work has a thread to work on it or, when
  // one already does, a thread that watches it: a sleeping thread is woken, or, when
  // none sleeps, one more is started (up to `maxThreads_`), unless none can be.
  void findAThread();
  // Starts another thread: the errno of its failure, or 0.
  int startThread();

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
  std::size_t working_ = 0;   // Threads running a task.
  std::size_t watching_ = 0;  // Threads waiting to see whether the work gets stuck.
  Clock::time_point lastTaken_{};
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::optional<int> cannotStart_;  // Set once, in the constructor.
};

}  // namespace zarvo
