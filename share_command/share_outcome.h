// What became of a zarvo-share share: which attachments reached the handed-off
// manifest and which gave nothing, and why, as far as the command can tell.
//
// The extension itself says nothing about what it left out. The command knows what
// each attachment should give (`SharePlan`) and what became of every byte it read
// (`FileDataSource::outcome`), and it reads the handed-off manifest back: by counting
// its members when that settles the question, which it does unless an attachment whose
// bytes the extension converts (a --data text or link) gave nothing; only then is the
// manifest read whole to find out which one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "handoff_format/manifest_schema.h"
#include "host/host_record.h"
#include "share_command/share_plan.h"
#include "base/error.h"
#include "base/process.h"

namespace zarvo {

// One attachment (or, when the command cannot tell which of several it was, a group
// of them) that gave nothing.
struct LostAttachment {
  std::string argument;  // As the user wrote it; for a group, "a or b".
  std::string reason;
  std::optional<std::filesystem::path> partialFile{};  // What a failed store left behind.
};

// Counts the members of the manifest at `path` without building a document of it. Reads
// only a regular file, without following a symbolic link or waiting.
std::expected<ManifestCounts, Error> countManifestMembers(const std::filesystem::path& path);

// A manifest that was handed off, and what it holds; none when it could not be read
// back (the receiver may have taken it away already).
struct HandedOffManifest {
  std::filesystem::path path;
  std::optional<ManifestCounts> counts;
};

// The attachments of `plan` that gave nothing, in attachment order, given the manifest
// that was handed off (none when nothing was), the items the host held back and the
// texts it converted (which are in the manifest, at their own length). Called
// with a manifest before the link that names it goes out (the manifest is the
// receiver's from then on, which may take it away at once): a stored copy that is no
// longer there is lost too. The manifest is read without following a symbolic link or
// waiting.
std::vector<LostAttachment> lostAttachments(const SharePlan& plan, const std::optional<HandedOffManifest>& manifest,
                                            const HostItemChanges& itemChanges = {});

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see after the run: nothing to share, nothing given, or the data directory or the
// share directory, looked at with the file manager's own checks, so that the reason told
// is the one that stopped it. Nothing is made or changed.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost);

// Why the link of a share was not opened, given the opener the host ran (`opener`, as
// the command line names it), what it recorded of its ends, and how the desktop's
// application registry, asked next, ended: no handler of zarvo: links is registered, or
// one is, which failed.
std::string whyNoApplicationOpened(const std::string& opener, const HostRecord& record,
                                   const std::optional<ProgramEnd>& registry);

}  // namespace zarvo
