// `SubstituteHost`: a real extension host for Linux. It presents the extension with
// the input items of a `HostScript`, delivers every load on a thread of its pool (or
// inside the request, when told), opens links as the script says, and records all it
// sees in a `HostRecord`.
//
// It keeps every promise the extension relies on: each handler the extension gives it
// is called exactly once, unless the script tells it to withhold that one, and an open
// completion is never called on the main thread.
//
// Threads: construct, present, destroy and ask `finished` on the main thread; the
// record and `withdrawExtensionContext` from any thread. Destruction drops deliveries
// not yet made, uncalled, and joins the pool.
#pragma once

#include <functional>
#include <memory>

#include "host/host_record.h"
#include "host/host_script.h"
#include "platform/directory_holds.h"
#include "platform/extension_main.h"
#include "platform/workspace.h"

namespace zarvo {

class HostCore;

class SubstituteHost final : public ExtensionHost {
 public:
  explicit SubstituteHost(HostScript script);
  ~SubstituteHost() override;
  SubstituteHost(const SubstituteHost&) = delete;
  SubstituteHost& operator=(const SubstituteHost&) = delete;

  // Sets the context (unless the script has none), then calls `loadView` and
  // `viewDidAppear` as many times as the script says.
  void presentExtension(const std::shared_ptr<NSViewController>& controller) override;

  // True once the extension is presented and no delivery is pending: no load not yet
  // delivered (a withheld one stays pending for ever) and no open completion due (a
  // withheld one does not count).
  bool finished() const override;

  // Why the host cannot deliver anything, as an errno (EAGAIN: no thread of its pool
  // could start), or none: a host that cannot is not to be presented.
  std::optional<int> cannotDeliver() const;

  // Takes the extension context away from the presented controller.
  void withdrawExtensionContext();

  // A workspace that records each link, and its answer, into this host's record: one
  // that opens links by the script's desktop (`HostDesktop::openInWorkspace`), recording
  // how it ended too, or one that opens nothing and answers `opens`: a scripted desktop.
  std::shared_ptr<NSWorkspace> recordingWorkspace();
  std::shared_ptr<NSWorkspace> recordingWorkspace(bool opens);

  // A copy of what the host has seen so far.
  HostRecord record() const;
  // What the host has seen, moved out, for a host that is finished or given up on:
  // no copy of a record of many requests.
  HostRecord takeRecord();

 private:
  // What the extension makes in the share directory is held in use while the host
  // presents it, so that no sweep removes a share in progress.
  DirectoryUse directoryUse_;
  std::shared_ptr<HostCore> core_;
};

}  // namespace zarvo
