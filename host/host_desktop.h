// `HostDesktop`: what a substitute host learns from the program that runs it: how a link
// goes out (the opener it starts, the workspace it asks after) and what is read back
// just before a link goes out. A host without one runs its opener itself and has its
// workspace answer as the program that made it says (`SubstituteHost::recordingWorkspace`).
#pragma once

#include <expected>
#include <functional>

#include "base/error.h"
#include "base/process.h"
#include "base/url.h"

namespace zarvo {

struct HostItemChanges;

class HostDesktop {
 public:
  using OpenerEnded = std::move_only_function<void(std::expected<ProgramEnd, Error> end) &&>;

  virtual ~HostDesktop() = default;

  // Called with each link the extension asks the host to open, and what the host's
  // rules have made of the items so far, before the opener runs, on the main thread
  // (from the main queue's loop): what the link names is still the share's own then,
  // where once it is out the receiver may take it away.
  virtual void beforeOpening(const URL& link, const HostItemChanges& itemChangesSoFar) = 0;

  // Starts the opener with the link and, once it has ended, calls `ended` with its end
  // on the main thread, from the main queue's loop (in this process, or in a broker
  // outside a sandbox that lets the process run nothing).
  virtual void startOpener(const URL& link, OpenerEnded ended) = 0;

  // Opens the link as the desktop's application registry does, for the workspace the
  // extension asks once the opener failed: how the program that did it ended. Any
  // thread.
  virtual std::expected<ProgramEnd, Error> openInWorkspace(const URL& link) = 0;
};

}  // namespace zarvo
