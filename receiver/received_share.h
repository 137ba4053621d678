// `ReceivedShare`: one share as the receiving side took it from its manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver/share_claim.h"

namespace zarvo {

// One "files" entry of a manifest.
struct SharedFile {
  std::string path;  // As the manifest gives it: absolute, without a NUL byte.
  // Whether it is one of the extension's stored copies: a file directly in the share
  // directory named <UUID>.<extension>, whatever way `path` takes there (its own name, or
  // a symbolic link of the user's to it), which `consumeShare` removes with the manifest
  // unless another manifest lists it too. Any other file is the user's own and is never
  // removed; a link of the user's to a copy stays, though the copy goes.
  bool storedCopy = false;

  friend bool operator==(const SharedFile&, const SharedFile&) = default;
};

// One stored copy a share lists, as it was when the share was received: its name in the
// share directory and the file it was.
struct StoredCopyLocation {
  std::string name;  // "<UUID>.<extension>"
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const StoredCopyLocation&, const StoredCopyLocation&) = default;
};

// Where a share was found, so that `consumeShare` removes exactly what was read: the
// share directory, the manifest file and the stored copies, each known by its device
// and inode.
struct ShareLocation {
  std::string directory;     // The share directory, with every symbolic link resolved.
  std::string manifestName;  // "share-<UUID>.json"
  std::uint64_t directoryDevice = 0;
  std::uint64_t directoryInode = 0;
  std::uint64_t manifestDevice = 0;
  std::uint64_t manifestInode = 0;
  // The stored copies its files lead to, each once, in the order first listed.
  std::vector<StoredCopyLocation> storedCopies;

  friend bool operator==(const ShareLocation&, const ShareLocation&) = default;
};

// A share as it was received, with the claim that makes it this receiver's alone until
// the value goes (receive_share.h): move-only, since the claim is. A moved-from share
// holds no claim, and `consumeShare` of it removes nothing; its other members are valid
// but unspecified.
struct ReceivedShare {
  std::string manifestPath;  // As the link gave it.
  std::vector<SharedFile> files;
  std::vector<std::string> texts;
  std::vector<std::string> links;
  ShareLocation location;
  ShareClaim claim;
};

}  // namespace zarvo
