#include "host/delivery_pool.h"

namespace zarvo {

DeliveryPool::DeliveryPool(std::size_t threadCount) {
  threads_.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { work(); });
}

DeliveryPool::~DeliveryPool() { shutDown(); }

void DeliveryPool::post(std::chrono::nanoseconds delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.emplace(std::pair(Clock::now() + delay, posted_++), std::move(task));
  }
  // One new task needs one thread: whichever wakes looks at the earliest task again.
  changed_.notify_one();
}

bool DeliveryPool::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && running_ == 0;
}

void DeliveryPool::shutDown() {
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // `dropped` goes last, outside the lock: its tasks may hold objects whose
  // destructors post again (and are refused) or take other locks.
}

void DeliveryPool::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy: while this thread waits, another may take the task and free its node.
    Clock::time_point due = first->first.first;
    if (due > Clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    queue_.erase(first);
    ++running_;
    lock.unlock();
    std::move(task)();
    task = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace zarvo
