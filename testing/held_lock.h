// `HeldLock`: a flock(2) lock on a file or directory held by a process of its own, as
// another program holds one (through flock(1) of util-linux), for tests of what such a
// lock keeps others from doing. Without GoogleTest.
#pragma once

#include <filesystem>
#include <future>

#include "testing/command_runner.h"
#include "testing/temporary_directory.h"

namespace zarvo::testing {

class HeldLock {
 public:
  enum class Kind { shared, exclusive };

  // Starts flock(1) on `path` and returns once it holds the lock, or once it could not
  // take it without waiting (then `held()` is false).
  HeldLock(const std::filesystem::path& path, Kind kind);
  // Tells the process to let go, and waits for it to end.
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }

 private:
  TemporaryDirectory fifos_;
  std::future<CommandResult> process_;
  bool held_ = false;
};

}  // namespace zarvo::testing
