#include "host/host_core.h"

#include "platform/main_queue.h"

namespace zarvo {

void HostCore::hand(DeliveryTiming timing, std::chrono::milliseconds delay, Owed owed, DeliveryPool::Task task) {
  given_.fetch_add(1, std::memory_order_relaxed);
  if (owed == Owed::untilDelivered) owed_.fetch_add(1, std::memory_order_relaxed);
  if (timing == DeliveryTiming::withheld) {
    std::lock_guard lock(mutex_);
    withheld_.push_back(std::move(task));
    return;
  }
  if (!MainQueue::isMainThread()) {
    pool_.post(delay, std::move(task));
    return;
  }
  // The extension asks on the main thread, one request after another: the requests of
  // one turn of the main queue go to the pool together once the main thread is back in
  // its run loop, with one wake-up for all of them instead of one each.
  bool flushNeeded = false;
  {
    std::lock_guard lock(burstMutex_);
    burst_.emplace_back(DeliveryPool::Clock::now() + delay, std::move(task));
    flushNeeded = !std::exchange(flushQueued_, true);
  }
  if (flushNeeded) {
    MainQueue::shared().async([weak = weak_from_this()] {
      if (std::shared_ptr<HostCore> core = weak.lock()) core->flushBurst();
    });
  }
}

void HostCore::flushBurst() {
  Burst tasks;
  {
    std::lock_guard lock(burstMutex_);
    tasks.swap(burst_);
    flushQueued_ = false;
  }
  pool_.postAll(std::move(tasks));
}

void HostCore::delivered(Owed owed) {
  called_.fetch_add(1, std::memory_order_relaxed);
  // Release: whatever the delivery did is seen by the main thread that finds nothing
  // owed. `finished` can only have changed when the last owed delivery is done.
  if (owed == Owed::untilDelivered && owed_.fetch_sub(1, std::memory_order_acq_rel) == 1) MainQueue::shared().wake();
}

std::shared_ptr<void> HostCore::owe() {
  owed_.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<void>(nullptr, [core = shared_from_this()](void*) {
    if (core->owed_.fetch_sub(1, std::memory_order_acq_rel) == 1) MainQueue::shared().wake();
  });
}

HostRecord HostCore::recordSoFar() const {
  std::lock_guard lock(mutex_);
  HostRecord record = record_;
  record.handlersGiven = given_.load(std::memory_order_relaxed);
  record.handlersCalled = called_.load(std::memory_order_relaxed);
  return record;
}

HostRecord HostCore::takeRecord() {
  std::lock_guard lock(mutex_);
  HostRecord record = std::exchange(record_, {});
  record.handlersGiven = given_.load(std::memory_order_relaxed);
  record.handlersCalled = called_.load(std::memory_order_relaxed);
  return record;
}

HostItemChanges HostCore::itemChangesSoFar() const {
  std::lock_guard lock(mutex_);
  return record_.itemChanges;
}

void HostCore::setController(std::shared_ptr<NSViewController> controller) {
  std::lock_guard lock(mutex_);
  controller_ = std::move(controller);
}

void HostCore::withdrawContext() {
  std::shared_ptr<NSViewController> presented;
  {
    std::lock_guard lock(mutex_);
    presented = controller_;
  }
  if (presented) presented->setExtensionContext(nullptr);
}

void HostCore::setPresented() { presented_.store(true, std::memory_order_release); }

bool HostCore::finished() const {
  return presented_.load(std::memory_order_acquire) && owed_.load(std::memory_order_acquire) == 0;
}

void HostCore::shutDown() {
  pool_.shutDown();
  std::vector<DeliveryPool::Task> withheld;
  std::shared_ptr<NSViewController> controller;
  Burst unflushed;
  {
    std::lock_guard lock(mutex_);
    withheld.swap(withheld_);
    controller.swap(controller_);
  }
  {
    std::lock_guard lock(burstMutex_);
    unflushed.swap(burst_);
  }
  if (controller) controller->setExtensionContext(nullptr);
  // The handlers go here, outside the locks: they hold the run, and with it the
  // controller.
}

}  // namespace zarvo
