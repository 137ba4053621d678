#include "share_command/desktop_notification.h"

#include <filesystem>

#include "base/system.h"
#include "share_command/program_runner.h"

namespace zarvo {
namespace {

// A standard freedesktop icon name (one every icon theme provides) for each outcome.
std::string_view notificationIcon(ShareOutcome outcome) {
  switch (outcome) {
    case ShareOutcome::handedOff: return "mail-send";
    case ShareOutcome::handedOffNotWhole: return "dialog-warning";
    case ShareOutcome::notHandedOff:
    case ShareOutcome::refused: return "dialog-error";
  }
  return "dialog-error";
}

}  // namespace

std::string_view notificationSummary(ShareOutcome outcome) {
  switch (outcome) {
    case ShareOutcome::handedOff: return "Shared with Zarvo";
    case ShareOutcome::handedOffNotWhole: return "Shared with Zarvo, but not everything";
    case ShareOutcome::notHandedOff: return "Not shared with Zarvo";
    case ShareOutcome::refused: return "Nothing shared with Zarvo: the items were refused";
  }
  return "Not shared with Zarvo";
}

std::filesystem::path notificationHelper() {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  return executable.parent_path().parent_path() / ZARVO_HELPER_DIRECTORY / "zarvo-notify";
}

void notifyDesktop(ShareOutcome outcome, const std::string& message) {
  // The broker takes a few KiB a word; a longer message is cut at a character's edge.
  constexpr std::size_t kLongest = 4000;
  std::string body = message;
  if (body.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    body = body.substr(0, cut) + "...";
  }
  (void)ProgramRunner::get().notify(
      {std::string(notificationSummary(outcome)), std::move(body), std::string(notificationIcon(outcome))});
}

}  // namespace zarvo
