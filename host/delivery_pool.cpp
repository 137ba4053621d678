#include "host/delivery_pool.h"

#include <system_error>

namespace zarvo {

void DeliveryPool::Queue::push(Clock::time_point due, Task task, Clock::time_point now) {
  std::uint64_t order = posted_++;
  if (due <= now && (due_.empty() || due_.back().due <= due)) {
    due_.push_back({due, order, std::move(task)});
  } else {
    later_.push({due, order, std::move(task)});
  }
}

DeliveryPool::Clock::time_point DeliveryPool::Queue::earliest() const {
  if (later_.empty()) return due_.front().due;
  if (due_.empty()) return later_.top().due;
  return std::min(due_.front().due, later_.top().due);
}

DeliveryPool::Task DeliveryPool::Queue::pop() {
  bool fromFIFO = later_.empty() || (!due_.empty() && std::pair(due_.front().due, due_.front().order) <
                                                          std::pair(later_.top().due, later_.top().order));
  Task task;
  if (fromFIFO) {
    task = std::move(due_.front().task);
    due_.pop_front();
  } else {
    // The heap hands out its top only as a const reference; the task is moved out of
    // it all the same, since it is popped at once.
    task = std::move(const_cast<Entry&>(later_.top()).task);
    later_.pop();
  }
  return task;
}

DeliveryPool::DeliveryPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {
  std::lock_guard lock(mutex_);
  if (int error = startThread(); error != 0) cannotStart_ = error;
}

int DeliveryPool::startThread() {
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

DeliveryPool::~DeliveryPool() { shutDown(); }

void DeliveryPool::post(std::chrono::nanoseconds delay, Task task) {
  std::vector<std::pair<Clock::time_point, Task>> one;
  one.emplace_back(Clock::now() + delay, std::move(task));
  postAll(std::move(one));
}

void DeliveryPool::postAll(std::vector<std::pair<Clock::time_point, Task>> tasks) {
  std::unique_lock lock(mutex_);
  if (stopping_ || tasks.empty()) return;
  Clock::time_point now = Clock::now();
  for (auto& [due, task] : tasks) queue_.push(due, std::move(task), now);
  findAThread();
}

void DeliveryPool::findAThread() {
  if (working_ > 0 && watching_ > 0) return;
  if (sleeping_ > watching_) {
    changed_.notify_one();
  } else if (threads_.size() < maxThreads_ && !cannotStart_) {
    // One that cannot start leaves the work to the threads there are, the first at least.
    startThread();
  }
}

void DeliveryPool::shutDown() {
  Queue dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(dropped, queue_);
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // `dropped` goes last, outside the lock: its tasks may hold objects whose
  // destructors post again (and are refused) or take other locks.
}

void DeliveryPool::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    if (queue_.empty()) {
      ++sleeping_;
      changed_.wait(lock);
      --sleeping_;
      continue;
    }
    // A copy: while this thread waits, another may take the task.
    Clock::time_point due = queue_.earliest();
    if (due > now) {
      ++sleeping_;
      changed_.wait_until(lock, due);
      --sleeping_;
      continue;
    }
    // Another thread works on what is due and took a task a moment ago: this one
    // watches, and joins in only if nothing is taken for a while.
    if (working_ > 0 && now - lastTaken_ < kJoinAfter) {
      Clock::time_point joinAt = lastTaken_ + kJoinAfter;
      ++sleeping_;
      ++watching_;
      changed_.wait_until(lock, joinAt);
      --watching_;
      --sleeping_;
      continue;
    }
    Task task = queue_.pop();
    lastTaken_ = now;
    ++working_;
    // Due work left: a thread must watch it while this one is busy.
    if (!queue_.empty() && queue_.earliest() <= now) findAThread();
    lock.unlock();
    std::move(task)();
    task = nullptr;  // What the task held goes before this thread takes the lock again.
    lock.lock();
    --working_;
  }
}

}  // namespace zarvo
