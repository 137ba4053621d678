#include "share_command/share_shortfalls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/displayed.h"
#include "base/own_directory.h"
#include "base/system.h"
#include "handoff_format/manifest.h"
#include "handoff_format/manifest_reader.h"
#include "handoff_format/share_files.h"
#include "io/file_io.h"
#include "platform/command_workspace.h"
#include "platform/directory_holds.h"

namespace zarvo {
namespace {

using Expect = PlannedAttachment::Expect;
using State = FileDataSource::Outcome::State;

LostAttachment lostByOutcome(const PlannedAttachment& attachment, const FileDataSource::Outcome& outcome) {
  // A store that never touched its bytes found no share directory to store them in.
  LostAttachment lost{
      .argument = attachment.name(),
      .reason = attachment.expect == Expect::stored ? "was not stored: there was no share directory" : "was not read"};
  if (outcome.error) lost.reason = outcome.error->message();
  std::error_code error;
  if (!outcome.destination.empty() && std::filesystem::exists(outcome.destination, error)) {
    lost.partialFile = outcome.destination;
  }
  return lost;
}

// Whether the stored copy at `path` is still there, as a file of its own (not followed
// through a symbolic link that stands in its place).
bool storedCopyIsThere(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::expected<ManifestCounts, Error> countManifestMembers(FileSystem& files, const std::filesystem::path& path) {
  std::expected<std::string, Error> text = readRegularFile(files, path, kLargestManifestSize);
  if (!text) return std::unexpected(text.error());
  std::optional<ManifestCounts> counts = countManifestLists(*text);
  if (!counts) return std::unexpected(Error(path.string(), "is not a manifest"));
  return *counts;
}

std::vector<LostAttachment> lostAttachments(const SharePlan& plan, const HostItemChanges& itemChanges, bool handedOff) {
  // What the command held itself (files, links, texts) is lost only when the host
  // withholds it; only bytes that were read can be lost otherwise.
  bool anyRead = std::ranges::any_of(plan.attachments, [](const PlannedAttachment& attachment) {
    return attachment.expect == Expect::stored || attachment.expect == Expect::fromBytes;
  });
  if (itemChanges.withheld.empty() && itemChanges.turnedDown.empty() && !anyRead) return {};
  std::vector<std::optional<LostAttachment>> lost(plan.attachments.size());
  auto recorded = [&](const std::vector<HostWithheldItem>& items) {
    for (const HostWithheldItem& item : items) {
      if (item.attachment < 0 || static_cast<std::size_t>(item.attachment) >= lost.size()) continue;
      std::optional<LostAttachment>& entry = lost[static_cast<std::size_t>(item.attachment)];
      if (!entry)
        entry = LostAttachment{plan.attachments[static_cast<std::size_t>(item.attachment)].name(), item.reason};
    }
  };
  recorded(itemChanges.withheld);
  for (std::size_t index = 0; index < plan.attachments.size(); ++index) {
    const PlannedAttachment& attachment = plan.attachments[index];
    if (lost[index] || (attachment.expect != Expect::stored && attachment.expect != Expect::fromBytes)) continue;
    FileDataSource::Outcome outcome = attachment.source->outcome();
    if (outcome.state == State::failed || outcome.state == State::unread) {
      lost[index] = lostByOutcome(attachment, outcome);
    } else if (attachment.expect == Expect::stored && handedOff && !storedCopyIsThere(outcome.destination)) {
      // Taken away between the store and the hand-off: the manifest names a file that
      // is no longer there.
      lost[index] = LostAttachment{attachment.name(), "its stored copy " + displayed(outcome.destination.string()) +
                                                          " was gone before the hand-off"};
    }
  }
  // Bytes read whole, which the extension's conversion gave no payload.
  recorded(itemChanges.turnedDown);

  std::vector<LostAttachment> result;
  for (std::optional<LostAttachment>& entry : lost) {
    if (entry) result.push_back(std::move(*entry));
  }
  return result;
}

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see: the data directory and the share directory, looked at after the run with the
// checks the file manager makes, so that the reason told is the one that stopped it.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost) {
  if (plan.attachments.empty() && !plan.contentText) return "there was nothing to share";
  if (!lost.empty() && lost.size() == plan.attachments.size() && !plan.contentText) {
    return "no attachment gave anything";
  }
  std::expected<std::filesystem::path, Error> dataHome = userDataDirectoryOfThisUser();
  if (!dataHome) return dataHome.error().message();
  std::filesystem::path directory = *dataHome / kShareDirectoryName;
  std::string named = "the share directory " + displayed(directory.string());
  if (std::expected<struct stat, Error> status = system::stat(directory.c_str(), named); !status) {
    if (status.error().errorNumber() != ENOENT) return named + " cannot be reached: " + status.error().why();
    std::expected<void, Error> makeable = checkDirectoriesCanBeMade(*plan.files, directory);
    if (makeable) return named + " could not be made";
    // The kernel's reason first, then where it stood in the way; the rule's own reason
    // reads as a sentence about the directory it names.
    const Error& why = makeable.error();
    if (why.errorNumber() == EPERM) return named + " could not be made: " + why.message();
    return named + " could not be made: " + why.why() + " (" + why.what() + ")";
  }
  if (std::expected<std::string, Error> own = resolveOwnDirectory(directory, named); !own) return own.error().message();
  if (isBeingSwept(directory)) {
    return named + " is being swept (zarvo-receive --sweep) for longer than a share waits for it";
  }
  std::expected<void, Error> writable = checkFileCanBeWritten(*plan.files, directory);
  return named + " could not be written" + (writable ? "" : ": " + writable.error().why());
}

// Why neither the opener nor the desktop's application registry opened the link: the
// registry knows no handler of zarvo: links, or it knows one, which the opener ran and
// which failed, and which the registry could not start either.
std::string whyNoApplicationOpened(const std::string& opener, const HostRecord& record) {
  const std::optional<ProgramEnd>& registry = record.lastWorkspaceEnd;
  std::string told = "the opener " + displayed(opener);
  if (!record.openerEnds.empty()) told += " " + record.openerEnds.front();
  if (registry && registry->exitStatus == kNoApplicationForTheScheme) {
    return "no application handles zarvo: links (" + told +
           "); zarvo-receive --register makes zarvo-receive their handler";
  }
  return "the zarvo: handler failed: " + told + ", and the desktop's application registry could not start it either";
}

}  // namespace zarvo
