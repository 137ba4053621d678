// `MainQueue`: the main thread's serial queue of tasks, the run loop that everything on
// the main thread happens in.
//
// Any thread may queue a task with `async`; tasks run one at a time, in the order they
// were queued, on the main thread, and only while the main thread runs the queue with
// `runUntil`. The main thread is the process's initial thread, the one that runs `main`.
// A task that `async` accepts happens-after everything its caller did before `async`.
//
// The loop is a poll(2) loop: it sleeps on an eventfd that `async` and `wake` signal
// from other threads (the main thread looks at the queue before it sleeps), and
// on the descriptors that tasks wait for (`whenReadable`: a program's pidfd, a socket
// whose answer is due, a signalfd), so that waiting for them takes no thread of its own.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zarvo {

class MainQueue {
 public:
  using Task = std::move_only_function<void() &&>;
  using Clock = std::chrono::steady_clock;

  // The process's one main queue.
  static MainQueue& shared();

  // True on the main thread.
  static bool isMainThread();

  // Queues `task` to run on the main thread. Any thread.
  void async(Task task);

  // Wakes `runUntil` so that it looks at its condition again. Any thread.
  void wake();

  // Queues `task` to run on the main thread once `fd` is readable (or has hung up, or
  // failed), once; the caller keeps `fd` open until then. Only while `runUntil` runs is
  // `fd` looked at. Any thread.
  void whenReadable(int fd, Task task);

  // Main thread only. Runs queued tasks; each time the queue is empty it asks `done`,
  // returning true when `done` says so. Returns false when `deadline` passes first. A
  // thread that changes what `done` looks at calls `async` or `wake` afterwards.
  bool runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline = std::nullopt);

  // Main thread only. Runs tasks until the queue is empty.
  void runUntilIdle() {
    runUntil([] { return true; });
  }

 private:
  MainQueue();
  void signal();
  // Waits, with the lock not held, until the eventfd or a watched descriptor is ready or
  // `deadline` passes; queues the tasks of the ready descriptors. False when the
  // deadline passed.
  bool waitForWork(std::optional<Clock::time_point> deadline);

  const int eventfd_;
  std::mutex mutex_;  // Guards the members below.
  std::deque<Task> tasks_;
  std::vector<std::pair<int, Task>> watches_;
  bool woken_ = false;
};

}  // namespace zarvo
