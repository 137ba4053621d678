// `NSWorkspace`: hands links to the desktop.
//
// `sharedWorkspace` is the process's workspace: by default the desktop's application
// registry, which finds the default application of a link's scheme through the XDG MIME
// Applications rules and starts it, with or without a display (GIO, run as the helper
// zarvo-workspace-open, so that a process that never asks the workspace never loads
// GIO). A host that scripts the desktop installs another one before presenting the
// extension. `openURL` may be called from any thread.
#pragma once

#include <memory>

#include "base/url.h"

namespace zarvo {

class NSWorkspace {
 public:
  virtual ~NSWorkspace() = default;

  static std::shared_ptr<NSWorkspace> sharedWorkspace();
  static void setSharedWorkspace(std::shared_ptr<NSWorkspace> workspace);

  // Opens `url` with the application that handles its scheme; true when that worked.
  virtual bool openURL(const URL& url) = 0;
};

}  // namespace zarvo
