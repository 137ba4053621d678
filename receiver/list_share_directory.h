// Listing the share directory: the shares waiting in it, oldest first, with what each
// holds, so that a user (zarvo-receive --list) or the main application can see what is
// there before receiving one or sweeping. Nothing is claimed, changed or removed.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "handoff_format/manifest_schema.h"

namespace zarvo {

// One share waiting in the share directory.
struct WaitingShare {
  std::string manifestPath;
  // When its manifest was last modified: when the share was made, for a manifest
  // nobody touched since.
  std::chrono::system_clock::time_point modified;
  // What it holds, or why its manifest cannot be read (the reason `receiveManifest`
  // would refuse it for: not JSON, not a manifest of the extension's form, too large,
  // not enough memory).
  std::expected<ManifestCounts, Error> holds;
};

// The manifests in this user's share directory, oldest first (by modification time,
// then by name). Only what a sweep would look at is listed: regular files of this user
// named share-<UUID>.json directly in the directory, each looked at and opened relative
// to the opened directory without following a symbolic link or blocking. Each is read
// whole, unclaimed: a share that a receiver is taking is listed too, and listing never
// turns a receiver away. None when there is no share directory. A data directory or
// share directory that is not this user's own, or not a directory, is refused as
// `receiveManifest` refuses it. Any thread.
std::expected<std::vector<WaitingShare>, Error> listShareDirectory();

}  // namespace zarvo
