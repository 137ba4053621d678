// The Linux workspace behind `NSWorkspace::sharedWorkspace`: links opened by running a
// program, by default the desktop's application registry (the helper
// zarvo-workspace-open), whose exit statuses `lastEnd` gives (workspace_open_status.h).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/url.h"
#include "helpers/workspace_open_status.h"
#include "platform/workspace.h"

namespace zarvo {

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
