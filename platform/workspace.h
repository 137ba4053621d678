// `NSWorkspace`: hands links to the desktop.
//
// `sharedWorkspace` is the process's workspace: by default the desktop's application
// registry, which finds the default application of a link's scheme through the XDG MIME
// Applications rules and starts it, with or without a display (GIO, run as the helper
// zarvo-workspace-open, so that a process that never asks the workspace never loads
// GIO). A host that scripts the desktop installs another one before presenting the
// extension. `openURL` may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/url.h"

namespace zarvo {

class NSWorkspace {
 public:
  virtual ~NSWorkspace() = default;

  static std::shared_ptr<NSWorkspace> sharedWorkspace();
  static void setSharedWorkspace(std::shared_ptr<NSWorkspace> workspace);

  // Opens `url` with the application that handles its scheme; true when that worked.
  virtual bool openURL(const URL& url) = 0;
};

// The desktop's application registry: the helper zarvo-workspace-open, installed in
// libexec/zarvo-share beside this program's bin/ (the build tree has the same layout).
std::filesystem::path applicationRegistryHelper();

// Opens links by running a program with the link as its one last argument (no shell),
// as runProgram runs it (its output to standard error, in a process group of its own,
// which a time-out ends with whatever it started): the application registry's helper
// unless told otherwise.
class CommandWorkspace : public NSWorkspace {
 public:
  CommandWorkspace() : command_{applicationRegistryHelper().native()} {}
  explicit CommandWorkspace(std::vector<std::string> command) : command_(std::move(command)) {}
  bool openURL(const URL& url) override;

 private:
  std::vector<std::string> command_;
};

}  // namespace zarvo
