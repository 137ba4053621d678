#include "platform/main_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/system.h"

namespace zarvo {
namespace {

// Captured during static initialisation, which runs on the process's initial thread.
const std::thread::id kMainThread = std::this_thread::get_id();

}  // namespace

MainQueue::MainQueue() : eventfd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainQueue& MainQueue::shared() {
  // Never destroyed: tasks still queued at exit may hold objects whose destructors
  // must not run during static destruction.
  static MainQueue* queue = new MainQueue;
  return *queue;
}

bool MainQueue::isMainThread() { return std::this_thread::get_id() == kMainThread; }

void MainQueue::signal() {
  // The main thread needs no wake-up of its own: it is not in poll(2) while it runs a
  // task or its caller, and `runUntil` looks at the queue and at `woken_` before it
  // polls again.
  if (isMainThread()) return;
  std::uint64_t one = 1;
  // Only ever a wake-up: a full counter has one pending already.
  (void)!::write(eventfd_, &one, sizeof one);
}

void MainQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  signal();
}

void MainQueue::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  signal();
}

void MainQueue::whenReadable(int fd, Task task) {
  {
    std::lock_guard lock(mutex_);
    watches_.emplace_back(fd, std::move(task));
  }
  signal();
}

bool MainQueue::waitForWork(std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> descriptors{{.fd = eventfd_, .events = POLLIN, .revents = 0}};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, task] : watches_) descriptors.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  }
  int timeout = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return false;
    timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
  }
  std::expected<std::size_t, Error> ready = system::poll(descriptors, timeout, "the main queue");
  if (!ready) return true;  // Looked at again at once.
  if (*ready == 0) return !deadline || Clock::now() < *deadline;
  if (descriptors[0].revents != 0) {
    std::uint64_t count = 0;
    (void)system::read(eventfd_, &count, sizeof count, "the main queue");
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 1; i < descriptors.size(); ++i) {
    if (descriptors[i].revents == 0) continue;
    // The first watch of that descriptor, in the order they were asked for.
    for (auto watch = watches_.begin(); watch != watches_.end(); ++watch) {
      if (watch->first != descriptors[i].fd) continue;
      tasks_.push_back(std::move(watch->second));
      watches_.erase(watch);
      break;
    }
  }
  return true;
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
    if (finished || woken_ || !tasks_.empty()) continue;
    lock.unlock();
    bool inTime = waitForWork(deadline);
    lock.lock();
    if (!inTime) return false;
  }
}

}  // namespace zarvo
