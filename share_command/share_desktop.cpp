/*
 * Notes what a link hands off (its manifest, member counts and losses so far) before it goes out,
 * and opens links through the shared program runner.
 */
#include "share_command/share_desktop.h"

#include "handoff_format/hand_off_link.h"
#include "share_command/program_runner.h"
#include "share_command/termination_signals.h"

namespace zarvo {

void ShareDesktop::beforeOpening(const URL& link, const HostItemChanges& itemChangesSoFar) {
  // The first link that names a manifest is kept; one that names none leaves this unset, so a
  // later link can still set it.
  if (handedOff_) return;
  std::expected<std::string, Error> path = manifestPathOfHandOffLink(link.absoluteString());
  if (!path) return;
  nameManifestAtASignal(*path);
  std::expected<ManifestCounts, Error> counts = countManifestMembers(*plan_.files, *path);
  // A manifest whose members cannot be counted is still recorded, without counts.
  HandedOffManifest manifest{*path, counts ? std::optional(*counts) : std::nullopt};
  std::vector<LostAttachment> lost = lostAttachments(plan_, itemChangesSoFar, true);
  handedOff_ = HandedOff{std::move(manifest), std::move(lost)};
}

void ShareDesktop::startOpener(const URL& link, OpenerEnded ended) {
  ProgramRunner::get().startOpening(OpenKind::opener, link.absoluteString(), std::move(ended));
}

std::expected<ProgramEnd, Error> ShareDesktop::openInWorkspace(const URL& link) {
  return ProgramRunner::get().open(OpenKind::workspace, link.absoluteString());
}

}  // namespace zarvo
