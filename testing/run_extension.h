// Runs the extension the way the platform does: `NSExtensionMain` with the build's
// bundle, under a `SubstituteHost` playing `script`, until the host is finished or a
// deadline passes, which fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <memory>

#include "base/file_system.h"
#include "host/substitute_host.h"
#include "platform/workspace.h"

namespace zarvo::testing {

struct ExtensionRun {
  bool finished = false;  // False: the deadline passed first.
  HostRecord record;
};

struct RunOptions {
  std::chrono::milliseconds timeout{10000};
  // Installed as the shared workspace for the run; none: a recording workspace that
  // answers `workspaceOpens`.
  std::shared_ptr<NSWorkspace> workspace{};
  bool workspaceOpens = true;
  // Installed as the Foundation stand-ins' file system for the run
  // (platform/foundation_file_system.h), which the extension's own writes go through;
  // none: the one installed already.
  std::shared_ptr<FileSystem> files{};
  // Whether a run that does not finish fails the test.
  bool expectFinished = true;
};

ExtensionRun runExtension(const HostScript& script, const RunOptions& options = {});

}  // namespace zarvo::testing
