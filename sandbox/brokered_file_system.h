// The file system of a confined share: the kernel's, and the broker's where the sandbox
// refuses the share a step in a share directory made again. The sandbox's rule names the
// directory the share was confined with; a user who removes it while the share runs
// (rm -rf during a read) leaves the share a directory of the same name that no rule
// names. Then, and only then (the kernel refused with EACCES), the broker
// (sandbox/broker.h) takes the step outside and hands the descriptor back: it makes the
// share directory again and opens it, makes the manifests and stored copies written
// there, and opens them to be read back. Everything else is the kernel's, as it is.
#pragma once

#include <filesystem>
#include <memory>

#include "base/file_system.h"
#include "sandbox/broker.h"

namespace zarvo {

class BrokeredFileSystem final : public FileSystem {
 public:
  // `shareDirectory` as the share names it (made from the same data directory); the
  // broker must outlive every call.
  BrokeredFileSystem(std::shared_ptr<Broker> broker, const std::filesystem::path& shareDirectory);

  // The kernel's open; where it refuses with EACCES: the share directory opened to be
  // read (O_RDONLY | O_DIRECTORY), a file in it created to be written (O_WRONLY |
  // O_CREAT), or one opened to be read, by the broker.
  int open(const char* path, int flags, mode_t mode = 0) override;
  // The kernel's mkdir; where it refuses the share directory or one above it with
  // EACCES, the broker makes the share directory, and the call fails with EEXIST, as it
  // does for a directory another process made first.
  int mkdir(const char* path, mode_t mode) override;

 private:
  const std::shared_ptr<Broker> broker_;
  const std::filesystem::path shareDirectory_;  // Lexically normal, with no trailing slash.
};

}  // namespace zarvo
