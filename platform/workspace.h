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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/url.h"
#include "helpers/workspace_open_status.h"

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
// whose program a time-out ends): the application registry's helper unless told
// otherwise. True when the program exits with status 0.
class CommandWorkspace : public NSWorkspace {
 public:
  CommandWorkspace() : command_{applicationRegistryHelper().native()} {}
  explicit CommandWorkspace(std::vector<std::string> command) : command_(std::move(command)) {}
  bool openURL(const URL& url) override;

  // How the program ended the last time a link was opened (none before, or when it
  // could not be started), for a caller that tells why a link was not opened.
  std::optional<ProgramEnd> lastEnd() const;

 private:
  std::vector<std::string> command_;
  mutable std::mutex mutex_;  // Guards `lastEnd_`.
  std::optional<ProgramEnd> lastEnd_;
};

}  // namespace zarvo
