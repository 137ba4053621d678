// Who runs the programs a share starts: the host's opener (xdg-open or --opener) with
// the hand-off link, the workspace's helper (the desktop's application registry) with
// the same link, and the notification helper. In this process; or, once the extension
// runs in the sandbox (share_command/share_sandbox.h), in the broker that stayed outside
// it (sandbox/broker.h), since the sandbox lets the process execute nothing.
//
// The process has one runner (`ProgramRunner::get`), in this process until
// `useBroker` hands the running to the broker, which happens on the main thread before
// any other thread starts; from then on the runner is the same for every thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "sandbox/broker.h"

namespace zarvo {

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  static ProgramRunner& get();
  // Main thread, before any other thread starts, once.
  static void useBroker(std::shared_ptr<Broker> broker);

  // Runs the opener or the workspace's helper with `link` and waits for it: its end, or
  // why it could not start (or, in the broker, why the link was refused). Any thread.
  virtual std::expected<ProgramEnd, Error> open(OpenKind kind, std::string_view link) = 0;
  // Starts the opener or the workspace's helper with `link`, and calls `ended` with its
  // end (or why it could not start) on the main thread, from the main queue's loop,
  // which waits for it with no thread of its own. Main thread.
  using Ended = std::move_only_function<void(std::expected<ProgramEnd, Error> end) &&>;
  virtual void startOpening(OpenKind kind, std::string_view link, Ended ended) = 0;
  // Runs the notification helper with `arguments` and waits for it; also after
  // `endRunning`. Any thread.
  virtual std::expected<ProgramEnd, Error> notify(const std::vector<std::string>& arguments) = 0;
  // Ends the programs running for `open`, by their own pids (never what they launched),
  // and starts none from then on; how many there were. Any thread.
  virtual std::size_t endRunning() = 0;
  // Lets go of this process's holds on the share directory and removes, when they are
  // left empty, the directories made for this share (the share directory and the
  // parents made with it), so that a share that wrote nothing leaves nothing behind:
  // the broker's only (Broker::removeMadeDirectoriesIfEmpty); in this process the
  // extension makes the directory itself, only when it writes. Any thread.
  virtual void removeMadeDirectoriesIfEmpty() = 0;
};

// The opener: the command's --opener, else xdg-open.
void setOpener(std::vector<std::string> opener);
// What `ProgramRunner` runs for each kind, as the command's settings say: for the
// broker's settings, fixed before it starts.
std::vector<std::string> openerCommand();
std::vector<std::string> workspaceCommand();
std::vector<std::string> notifierCommand();

}  // namespace zarvo
