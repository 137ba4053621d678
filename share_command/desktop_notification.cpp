#include "share_command/desktop_notification.h"

#include <system_error>

#include "base/process.h"

namespace zarvo {
namespace {

// A standard freedesktop icon name (one every icon theme provides) for each outcome.
std::string_view notificationIcon(ShareOutcome outcome) {
  switch (outcome) {
    case ShareOutcome::handedOff:
      return "mail-send";
    case ShareOutcome::handedOffNotWhole:
      return "dialog-warning";
    case ShareOutcome::notHandedOff:
    case ShareOutcome::refused:
      return "dialog-error";
  }
  return "dialog-error";
}

}  // namespace

std::string_view notificationSummary(ShareOutcome outcome) {
  switch (outcome) {
    case ShareOutcome::handedOff:
      return "Shared with Zarvo";
    case ShareOutcome::handedOffNotWhole:
      return "Shared with Zarvo, but not everything";
    case ShareOutcome::notHandedOff:
      return "Not shared with Zarvo";
    case ShareOutcome::refused:
      return "Nothing shared with Zarvo: the items were refused";
  }
  return "Not shared with Zarvo";
}

std::filesystem::path notificationHelper() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return executable.parent_path().parent_path() / ZARVO_HELPER_DIRECTORY / "zarvo-notify";
}

void notifyDesktop(ShareOutcome outcome, const std::string& message) {
  // Also after a time-out has ended what the share ran: this is how its user learns of it.
  (void)runProgram({notificationHelper().string(), std::string(notificationSummary(outcome)), message,
                    std::string(notificationIcon(outcome))},
                   {.start = ProgramOptions::Start::alsoAfterEnd});
}

}  // namespace zarvo
