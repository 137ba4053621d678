// Why a zarvo-share share fell short: which attachments gave nothing, and why, as far as
// the command can tell; why nothing was handed off; why no application opened the link.
//
// The extension itself says nothing about what it left out. The command knows what
// each attachment should give (`SharePlan`), what became of every byte it read
// (`FileDataSource::outcome`), and what the host recorded as it delivered: the items it
// withheld and those the extension's conversion turns down.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "handoff_format/manifest_schema.h"
#include "host/host_record.h"
#include "share_command/share_plan.h"

namespace zarvo {

// One attachment (or, when the command cannot tell which of several it was, a group
// of them) that gave nothing.
struct LostAttachment {
  std::string argument;  // As the user wrote it; for a group, "a or b".
  std::string reason;
  std::optional<std::filesystem::path> partialFile{};  // What a failed store left behind.
};

// Counts the members of the manifest at `path`: the check, before its link goes out,
// that what was written is a manifest, and what it holds (`countManifestLists`, which
// builds no document of it). Reads only a regular file, through `files`, without
// following a symbolic link or waiting.
std::expected<ManifestCounts, Error> countManifestMembers(FileSystem& files, const std::filesystem::path& path);

// A manifest that was handed off, and what it holds; none when it could not be read
// back (the receiver may have taken it away already).
struct HandedOffManifest {
  std::filesystem::path path;
  std::optional<ManifestCounts> counts;
};

// The attachments of `plan` that gave nothing, in attachment order, given what the host
// recorded of the items (`itemChanges`) and whether a manifest is being handed off:
// called then before the link that names it goes out (the manifest is the receiver's
// from then on, which may take it away at once), a stored copy that is no longer there
// is lost too.
std::vector<LostAttachment> lostAttachments(const SharePlan& plan, const HostItemChanges& itemChanges, bool handedOff);

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see after the run: nothing to share, nothing given, or the data directory or the
// share directory, looked at with the file manager's own checks, so that the reason told
// is the one that stopped it. Nothing is made or changed.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost);

// Why the link of a share was not opened, given the opener the host ran (`opener`, as
// the command line names it) and what the host recorded of its ends and of how the
// desktop's application registry, asked next, ended: no handler of zarvo: links is
// registered, or one is, which failed.
std::string whyNoApplicationOpened(const std::string& opener, const HostRecord& record);

}  // namespace zarvo
