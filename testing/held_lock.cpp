// A flock(2) lock held by flock(1) until the test lets go: see held_lock.h.
#include "testing/held_lock.h"

#include "testing/fifo_line.h"

namespace zarvo::testing {

HeldLock::HeldLock(const std::filesystem::path& path, Kind kind) {
  const std::filesystem::path ready = fifos_.path() / "ready", release = fifos_.path() / "release";
  if (!makeFifo(ready) || !makeFifo(release)) return;
  // The shell under the lock says so, then waits for its line; flock says when it could
  // not take the lock.
  process_ = std::async(std::launch::async, [=] {
    return runCommand({"sh", "-c",
                       "flock -n \"$0\" \"$1\" sh -c 'echo held > \"$0\" && read line < \"$1\"' \"$2\" \"$3\" || "
                       "echo failed > \"$2\"",
                       kind == Kind::shared ? "-s" : "-x", path.string(), ready.string(), release.string()},
                      {.timeout = std::chrono::minutes(5)});
  });
  held_ = readLineFromFifo(ready) == "held";
}

HeldLock::~HeldLock() {
  if (!process_.valid()) return;
  {
    FifoRelease release(fifos_.path() / "release");
    process_.wait();
  }
}

}  // namespace zarvo::testing
