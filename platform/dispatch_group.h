// `DispatchGroup`: a counter of outstanding work whose reaching zero queues a
// notification on the main queue.
//
// `enter` raises the count, `leave` lowers it; `notify` queues its work on the main
// queue once the count is zero (at once when it already is), exactly once. Nobody ever
// waits on a group: a notification is queued by whichever thread brings the count to
// zero, and everything done before each `leave` happens-before the notification runs.
// All members are safe from any thread. A group is shared by `std::shared_ptr`; a
// notification queued on the main queue no longer needs the group, so it is delivered
// even when every holder has let go of the group by then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/main_queue.h"

namespace zarvo {

class DispatchGroup {
 public:
  static std::shared_ptr<DispatchGroup> create() { return std::shared_ptr<DispatchGroup>(new DispatchGroup); }

  void enter();
  // Must balance an earlier `enter`.
  void leave();
  void notify(MainQueue& queue, MainQueue::Task work);

 private:
  DispatchGroup() = default;
  void queueNotifications();

  struct Notification {
    MainQueue* queue;
    MainQueue::Task work;
  };

  std::atomic<std::int64_t> count_{0};
  std::mutex notificationsMutex_;  // Guards only `notifications_`.
  std::vector<Notification> notifications_;
};

}  // namespace zarvo
