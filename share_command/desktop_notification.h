// How a share ended, told to the desktop as a notification (`zarvo-share --notify`): a
// share started from a file manager's menu has no terminal, and this is how its user
// learns that it failed. The notification is sent by the helper program zarvo-notify,
// which links GIO; this side only starts it, so that a share without --notify loads
// nothing of GLib.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zarvo {

// The four ways a share can end, as far as its user is concerned.
enum class ShareOutcome {
  handedOff,          // The main application's link was opened with the whole share.
  handedOffNotWhole,  // The link was opened, but some attachments gave nothing.
  notHandedOff,       // The share ended without a hand-off.
  refused,            // Bad input: nothing was shared.
};

// The notification's summary line for `outcome`, e.g. "Shared with Zarvo".
std::string_view notificationSummary(ShareOutcome outcome);

// Shows the summary of `outcome` with `message`, the command's one-line reason, as the
// notification's body (plain text). Returns when the helper has ended: at once when
// there is no session bus or no notification service, within a few seconds when a
// service does not answer (the helper's own deadline). Nothing is said about a
// notification that could not be shown. Called once, at the command's exit, on the main
// thread.
void notifyDesktop(ShareOutcome outcome, const std::string& message);

// zarvo-notify, where the installation puts it: libexec/zarvo-share beside the
// directory that holds the running command.
std::filesystem::path notificationHelper();

}  // namespace zarvo
