#include "platform/main_queue.h"

#include <cassert>
#include <thread>

namespace zarvo {
namespace {

// Captured during static initialisation, which runs on the process's initial thread.
const std::thread::id kMainThread = std::this_thread::get_id();

}  // namespace

MainQueue& MainQueue::shared() {
  // Never destroyed: tasks still queued at exit may hold objects whose destructors
  // must not run during static destruction.
  static MainQueue* queue = new MainQueue;
  return *queue;
}

bool MainQueue::isMainThread() { return std::this_thread::get_id() == kMainThread; }

void MainQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void MainQueue::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_one();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline) {
  assert(isMainThread());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      std::move(task)();
      // The task and what it captured are released here, outside the lock.
      task = nullptr;
      lock.lock();
      continue;
    }
    woken_ = false;
    lock.unlock();
    bool finished = done();
    lock.lock();
    // A task queued while `done` was asked (by the very change it saw, say) runs first.
    if (finished && tasks_.empty()) return true;
    if (finished) continue;
    auto ready = [this] { return !tasks_.empty() || woken_; };
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, ready)) return false;
    } else {
      changed_.wait(lock, ready);
    }
  }
}

}  // namespace zarvo
