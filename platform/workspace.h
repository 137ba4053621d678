// `NSWorkspace`: hands links to the desktop.
//
// `sharedWorkspace` is the process's workspace: by default the desktop's URL handler
// (`xdg-open`); a host that scripts the desktop, or a user's `--opener`, installs
// another one before presenting the extension. `openURL` may be called from any thread.
#pragma once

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

// Opens links by running a program with the link as its one last argument (no shell):
// `xdg-open` unless told otherwise.
class CommandWorkspace : public NSWorkspace {
 public:
  explicit CommandWorkspace(std::vector<std::string> command = {"xdg-open"}) : command_(std::move(command)) {}
  bool openURL(const URL& url) override;

 private:
  std::vector<std::string> command_;
};

}  // namespace zarvo
