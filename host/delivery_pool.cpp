#include "host/delivery_pool.h"

#include <algorithm>

namespace zarvo {
namespace {

// How long a thread out of work looks for more before it sleeps. Waking a sleeping
// thread costs tens of microseconds on a virtual machine; looking for a little longer
// than that lets a burst of posts run without one wake-up per task.
constexpr auto kLookBeforeSleeping = std::chrono::microseconds(50);

// The most due tasks a thread takes at once; it takes its share of the queue up to that.
constexpr std::size_t kMaxBatch = 64;

}  // namespace

DeliveryPool::DeliveryPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

DeliveryPool::~DeliveryPool() { shutDown(); }

void DeliveryPool::post(std::chrono::nanoseconds delay, Task task) {
  std::vector<std::pair<Clock::time_point, Task>> one;
  one.emplace_back(Clock::now() + delay, std::move(task));
  postAll(std::move(one));
}

void DeliveryPool::postAll(std::vector<std::pair<Clock::time_point, Task>> tasks) {
  std::size_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (auto& [due, task] : tasks) queue_.emplace_hint(queue_.end(), std::pair(due, posted_++), std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    wake = threadsFor(tasks.size());
  }
  if (wake == 1) {
    changed_.notify_one();
  } else if (wake > 1) {
    changed_.notify_all();
  }
}

std::size_t DeliveryPool::threadsFor(std::size_t added) {
  // A thread that is looking takes new work without being woken.
  if (looking_ >= added) return 0;
  std::size_t wanted = added - looking_;
  std::size_t wake = std::min(wanted, sleeping_);
  // One new thread at a time: it takes a batch, and starts the next one only if work is
  // left over, so a share of three attachments starts one thread, not three.
  if (wanted > wake) startThread();
  return wake;
}

void DeliveryPool::startThread() {
  if (threads_.size() >= maxThreads_) return;
  ++looking_;  // A new thread starts out looking.
  threads_.emplace_back([this] { work(); });
}

void DeliveryPool::shutDown() {
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    queued_.store(0, std::memory_order_relaxed);
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // `dropped` goes last, outside the lock: its tasks may hold objects whose
  // destructors post again (and are refused) or take other locks.
}

void DeliveryPool::work() {
  std::vector<Task> batch;
  std::unique_lock lock(mutex_);
  // This thread is counted in `looking_` whenever it holds the lock without a task.
  while (!stopping_) {
    if (queue_.empty()) {
      lock.unlock();
      auto until = Clock::now() + kLookBeforeSleeping;
      while (!mayHaveWork() && Clock::now() < until) std::this_thread::yield();
      lock.lock();
      if (stopping_ || !queue_.empty()) continue;
      --looking_;
      ++sleeping_;
      changed_.wait(lock);
      --sleeping_;
      ++looking_;
      continue;
    }
    auto first = queue_.begin();
    // A copy: while this thread waits, another may take the task and free its node.
    Clock::time_point due = first->first.first;
    if (due > Clock::now()) {
      --looking_;
      ++sleeping_;
      changed_.wait_until(lock, due);
      --sleeping_;
      ++looking_;
      continue;
    }
    // Take a batch of due tasks: the lock is taken once for them, not once each.
    std::size_t share = queue_.size() / maxThreads_ + 1;
    batch.clear();
    auto now = Clock::now();
    while (!queue_.empty() && batch.size() < std::min(share, kMaxBatch) && queue_.begin()->first.first <= now) {
      batch.push_back(std::move(queue_.begin()->second));
      queue_.erase(queue_.begin());
    }
    queued_.store(queue_.size(), std::memory_order_relaxed);
    --looking_;
    // More work and nobody looking for it: hand it to a sleeping thread, or a new one.
    bool wake = !queue_.empty() && looking_ == 0 && sleeping_ > 0;
    if (!queue_.empty() && looking_ == 0 && sleeping_ == 0 && queue_.begin()->first.first <= now) startThread();
    lock.unlock();
    if (wake) changed_.notify_one();
    for (Task& task : batch) {
      std::move(task)();
      task = nullptr;
    }
    lock.lock();
    ++looking_;
  }
  --looking_;
}

}  // namespace zarvo
