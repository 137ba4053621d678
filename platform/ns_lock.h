// `NSLock`: a mutual-exclusion lock. Meets BasicLockable, so `std::lock_guard` takes it.
#pragma once

#include <mutex>

namespace zarvo {

class NSLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace zarvo
