// `ShareDesktop`: the desktop of a share, as zarvo-share gives it to its host: the opener
// and the desktop's application registry, both run by the program runner (outside the
// sandbox, when there is one), and what the extension wrote, read back when the link
// is about to go out: from then on the manifest and its copies are the receiver's,
// which may take them at once.
//
// Threads: every call on the main thread, from the main queue's loop while the host
// runs (the workspace's open on whatever thread the extension asks it), and
// `handedOff` once the run is over.
#pragma once

#include <optional>
#include <vector>

#include "host/host_desktop.h"
#include "share_command/share_plan.h"
#include "share_command/share_shortfalls.h"

namespace zarvo {

class ShareDesktop final : public HostDesktop {
 public:
  // `plan` outlives the desktop's use.
  explicit ShareDesktop(const SharePlan& plan) : plan_(plan) {}

  void beforeOpening(const URL& link, const HostItemChanges& itemChangesSoFar) override;
  void startOpener(const URL& link, OpenerEnded ended) override;
  std::expected<ProgramEnd, Error> openInWorkspace(const URL& link) override;

  // The first manifest a link named (a run opens one), and what was lost by then; none
  // when no link went out.
  struct HandedOff {
    HandedOffManifest manifest;
    std::vector<LostAttachment> lost;
  };
  const std::optional<HandedOff>& handedOff() const { return handedOff_; }

 private:
  const SharePlan& plan_;
  std::optional<HandedOff> handedOff_;
};

}  // namespace zarvo
