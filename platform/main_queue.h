// `MainQueue`: the main thread's serial queue of tasks, the run loop that everything on
// the main thread happens in.
//
// Any thread may queue a task with `async`; tasks run one at a time, in the order they
// were queued, on the main thread, and only while the main thread runs the queue with
// `runUntil`. The main thread is the process's initial thread, the one that runs `main`.
// A task that `async` accepts happens-after everything its caller did before `async`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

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

  // Main thread only. Runs queued tasks; each time the queue is empty it asks `done`,
  // returning true when `done` says so. Returns false when `deadline` passes first. A
  // thread that changes what `done` looks at calls `async` or `wake` afterwards.
  bool runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline = std::nullopt);

  // Main thread only. Runs tasks until the queue is empty.
  void runUntilIdle() { runUntil([] { return true; }); }

 private:
  MainQueue() = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  bool woken_ = false;
};

}  // namespace zarvo
