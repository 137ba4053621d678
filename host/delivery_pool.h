// `DeliveryPool`: the host's threads, on which it delivers loads and open completions.
//
// Tasks run on one of a fixed number of threads, each no earlier than its due time, in
// the order of their due times (ties in the order posted); several run at once. `idle`
// tells whether nothing is queued or running. `shutDown` drops the tasks not yet
// started, uncalled, and joins the threads; the destructor does the same.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo {

class DeliveryPool {
 public:
  using Task = std::move_only_function<void() &&>;
  using Clock = std::chrono::steady_clock;

  explicit DeliveryPool(std::size_t threadCount);
  ~DeliveryPool();
  DeliveryPool(const DeliveryPool&) = delete;
  DeliveryPool& operator=(const DeliveryPool&) = delete;

  // Runs `task` on a pool thread once `delay` has passed. Any thread.
  void post(std::chrono::nanoseconds delay, Task task);

  // True when no task is queued or running. Any thread.
  bool idle() const;

  // Drops the queued tasks and joins the threads. Not from a pool thread.
  void shutDown();

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Keyed by due time, then by posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> queue_;
  std::uint64_t posted_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarvo
