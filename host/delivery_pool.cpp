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

void DeliveryPool::Queue::push(Clock::time_point due, Task task, Clock::time_point now) {
  std::uint64_t order = posted_++;
  if (due <= now && (due_.empty() || due_.back().due <= due)) {
    due_.push_back({due, order, std::move(task)});
  } else {
    later_.emplace_hint(later_.end(), std::pair(due, order), std::move(task));
  }
}

DeliveryPool::Clock::time_point DeliveryPool::Queue::earliest() const {
  if (later_.empty()) return due_.front().due;
  if (due_.empty()) return later_.begin()->first.first;
  return std::min(due_.front().due, later_.begin()->first.first);
}

DeliveryPool::Task DeliveryPool::Queue::pop() {
  bool fromFIFO = later_.empty() ||
                  (!due_.empty() && std::pair(due_.front().due, due_.front().order) < later_.begin()->first);
  Task task;
  if (fromFIFO) {
    task = std::move(due_.front().task);
    due_.pop_front();
  } else {
    task = std::move(later_.begin()->second);
    later_.erase(later_.begin());
  }
  return task;
}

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
    Clock::time_point now = Clock::now();
    for (auto& [due, task] : tasks) queue_.push(due, std::move(task), now);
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
  Queue dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(dropped, queue_);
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
    // A copy: while this thread waits, another may take the task.
    Clock::time_point due = queue_.earliest();
    if (due > Clock::now()) {
      --looking_;
      ++sleeping_;
      changed_.wait_until(lock, due);
      --sleeping_;
      ++looking_;
      continue;
    }
    // Take a batch of due tasks: the lock is taken once for them, not once each.
    // A thread's share is its part of the queue divided among all the pool's threads, so
    // a few tasks go to as many threads, and only a long queue is taken in batches.
    std::size_t share = (queue_.size() + maxThreads_ - 1) / maxThreads_;
    batch.clear();
    auto now = Clock::now();
    while (!queue_.empty() && batch.size() < std::min(share, kMaxBatch) && queue_.earliest() <= now) {
      batch.push_back(queue_.pop());
    }
    queued_.store(queue_.size(), std::memory_order_relaxed);
    --looking_;
    // More work and nobody looking for it: hand it to a sleeping thread, or a new one.
    bool wake = !queue_.empty() && looking_ == 0 && sleeping_ > 0;
    if (!queue_.empty() && looking_ == 0 && sleeping_ == 0 && queue_.earliest() <= now) startThread();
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
