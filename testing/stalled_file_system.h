// `StalledFileSystem`: for tests, a file system whose server has stopped answering
// reads, as an NFS or SMB server that went away, or sshfs over a dead link, leaves one:
// a real FUSE mount, served through libfuse, holding one regular file, `file()`, of a
// chosen size, whose lookup, attributes and opening are answered at once, but whose
// reads wait until the reader is interrupted by a signal (and then fail with EINTR).
// Without GoogleTest.
//
// It is mounted in a mount namespace of the calling thread's own, so that nothing is
// left mounted when a test dies; the programs that thread starts see it. Mounting FUSE
// takes root, and /dev/fuse.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zarvo::testing {

class StalledFileSystem {
 public:
  // Mounted on `directory` (an empty directory), serving from a thread of its own;
  // none, with `why` said, where it cannot be (not root, no FUSE), which a test turns
  // into a skip.
  static std::unique_ptr<StalledFileSystem> mount(const std::filesystem::path& directory, std::uint64_t size,
                                                  std::string& why);
  // Stops serving and unmounts: a read still waiting fails then.
  ~StalledFileSystem();
  StalledFileSystem(const StalledFileSystem&) = delete;
  StalledFileSystem& operator=(const StalledFileSystem&) = delete;

  std::filesystem::path file() const;
  // Waits until a read of the file is waiting, for at most `guard`: whether one is.
  bool waitForRead(std::chrono::milliseconds guard) const;

 private:
  struct Server;
  explicit StalledFileSystem(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
};

}  // namespace zarvo::testing
