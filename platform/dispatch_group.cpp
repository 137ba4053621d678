#include "platform/dispatch_group.h"

#include <cassert>

namespace zarvo {

void DispatchGroup::enter() { count_.fetch_add(1, std::memory_order_relaxed); }

void DispatchGroup::leave() {
  // acq_rel: the thread that reaches zero has seen the work of every earlier leave.
  [[maybe_unused]] std::int64_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);
  if (before == 1) queueNotifications();
}

void DispatchGroup::notify(MainQueue& queue, MainQueue::Task work) {
  {
    std::lock_guard lock(notificationsMutex_);
    notifications_.push_back({&queue, std::move(work)});
  }
  // A leave that reached zero before the push found nothing to queue; this call then
  // queues it. Each notification is taken out of the list once, so none runs twice.
  if (count_.load(std::memory_order_acquire) == 0) queueNotifications();
}

void DispatchGroup::queueNotifications() {
  std::vector<Notification> ready;
  {
    std::lock_guard lock(notificationsMutex_);
    ready.swap(notifications_);
  }
  for (Notification& notification : ready) notification.queue->async(std::move(notification.work));
}

}  // namespace zarvo
