// `SharedInstance<T>`: the one instance of a replaceable service of the process (the
// workspace, the file system), which a host or a test installs in place of the default
// and which any thread reads.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zarvo {

template <class T>
class SharedInstance {
 public:
  explicit SharedInstance(std::shared_ptr<T> initial) : instance_(std::move(initial)) {}

  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return instance_;
  }

  // Installs `replacement` and returns the instance it replaces.
  std::shared_ptr<T> set(std::shared_ptr<T> replacement) {
    std::lock_guard lock(mutex_);
    instance_.swap(replacement);
    return replacement;
  }

 private:
  // A plain lock rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 lock bit
  // ThreadSanitizer cannot see.
  mutable std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace zarvo
