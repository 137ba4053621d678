// What zarvo-share will share, worked out from its command line before anything is
// shared: the host script that presents the items, and what each attachment should
// give, so that after the run the command can tell what reached the manifest.
//
// Everything that can be checked before the run is checked here, and any fault is a
// usage error with nothing written: a path that cannot be read or has vanished (a
// deleted working directory included), a bare ITEM that names nothing but reads as a
// path (a typo is not a text), a file URL without an absolute path, a link
// without a scheme, a path, text or type that is not UTF-8, standard input given twice
// or closed, and a share whose manifest could grow past what a receiver accepts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "handoff_format/manifest.h"
#include "host/host_script.h"
#include "io/file_data_source.h"
#include "share_command/command_line.h"
#include "share_command/held_stored_copies.h"

namespace zarvo {

// One attachment, in attachment order, as the user gave it.
struct PlannedAttachment {
  // What the payload will be, as far as the command can know before the run
  // (`SharePlan::payloadOf`).
  enum class Expect {
    file,      // The file's absolute path.
    link,      // The link.
    text,      // The text.
    stored,    // Raw bytes, stored as a file in the share directory.
    fromBytes  // Bytes under a file-URL, URL or text type, converted by the extension.
  };
  Expect expect;
  // The argument as the user wrote it, in the command line the plan was made from,
  // which outlives the plan.
  const ItemArgument* given = nullptr;
  // For --data: its bytes, whose source the plan holds (`SharePlan::sources`).
  FileDataSource* source = nullptr;

  // How messages name the attachment ("--data public.png=a.png").
  std::string name() const { return given->name(); }
};

struct SharePlan {
  HostScript script;
  std::vector<PlannedAttachment> attachments;
  // The sources of the --data attachments, held for as long as the plan lives: one
  // pointer in the few attachments that have one, not a shared one in every attachment.
  std::vector<std::shared_ptr<FileDataSource>> sources;
  std::optional<std::string> contentText;
  // The stored copies of earlier shares that this one shares as files, however they are
  // named, every one held for as long as the plan lives: a receiver that consumes (or a
  // sweep that clears) the earlier share then leaves the copy where it is for this one.
  HeldStoredCopies heldCopies;

  // The payload that attachment `index` will give: a file's absolute path, a link or a
  // text, as its provider in `script` holds it (each attachment holds it once, there);
  // none for bytes, and once the script has gone to the host.
  std::optional<std::string> payloadOf(std::size_t index) const;
  // What its sources read through, and what the share's manifest is read back through:
  // `PlanSettings::files`.
  FileSystem* files = &FileSystem::kernel();
};

struct PlanSettings {
  // The file system the plan's sources and the checks of its paths go through, which
  // must outlive the plan and its sources.
  FileSystem* files = &FileSystem::kernel();
  SourceLimits limits{};
  bool standardInputClosed = false;
  // The largest manifest a receiver reads: a share whose manifest could be larger is
  // refused.
  std::uint64_t largestManifest = kLargestManifestSize;
  // The latest that holding a stored copy waits for a consume or a sweep deciding in its
  // share directory.
  std::chrono::steady_clock::time_point latestWait = std::chrono::steady_clock::now() + std::chrono::seconds(5);
};

// The plan for `line`'s items, or the usage error, one line naming the argument.
std::expected<SharePlan, Error> planShare(const CommandLine& line, const PlanSettings& settings);

}  // namespace zarvo
