// The file system that the Foundation stand-ins go through (`NSFileManager`,
// `Data::writeToURL`, the writer of `JSONSerialization`'s text): the kernel's unless a
// host installed another.
//
// Process-wide, as the Apple API is: the extension's code calls the default file manager
// and -[NSData writeToURL:], which take no file system, so the host that runs the
// extension (zarvo-share, a test) installs the one it runs on, as it installs its
// workspace (workspace.h). Nothing below the stand-ins looks it up: io/ and the sources
// are given theirs. Safe from any thread.
#pragma once

#include <memory>

#include "base/file_system.h"

namespace zarvo {

std::shared_ptr<FileSystem> foundationFileSystem();

// Installs `fileSystem` (none: the kernel's again) and returns the one it replaces.
std::shared_ptr<FileSystem> setFoundationFileSystem(std::shared_ptr<FileSystem> fileSystem);

// Installs a file system for the length of a scope and puts the previous one back: for
// hosts and tests.
class ScopedFoundationFileSystem {
 public:
  explicit ScopedFoundationFileSystem(std::shared_ptr<FileSystem> fileSystem)
      : previous_(setFoundationFileSystem(std::move(fileSystem))) {}
  ~ScopedFoundationFileSystem() { setFoundationFileSystem(std::move(previous_)); }
  ScopedFoundationFileSystem(const ScopedFoundationFileSystem&) = delete;
  ScopedFoundationFileSystem& operator=(const ScopedFoundationFileSystem&) = delete;

 private:
  std::shared_ptr<FileSystem> previous_;
};

}  // namespace zarvo
