// Consuming a share once the application has taken it: the manifest and the stored
// copies it lists leave the share directory, and nothing else does.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "receiver/received_share.h"

namespace zarvo {

// Removes the manifest of `share`, then each stored copy that its files led to when it
// was received (by their own paths or through symbolic links alike) that no other
// manifest in the share directory lists by any path (a manifest that cannot be read
// lists nothing), and returns the paths removed, manifest first. Only the receiver
// holding the share's claim consumes it, and it removes while holding it: a share that
// holds none (moved from) removes nothing, and a receiver that was waiting finds it gone.
// Works relative to the share directory it opens, never through a symbolic link: it
// first checks that the directory and the manifest are still the very ones that were
// read (their device and inode), and then removes only the copies that are still the
// files received, regular files of this user. A stored copy already gone is skipped.
// Which copies go is decided alone: while it decides, no other consume or sweep of the
// directory does (each waits for the other, up to a few seconds, and then fails,
// removing nothing), so that two shares of one copy consumed together remove it. The
// user's own files, the copies another share lists, and those a share being made holds
// in the directory's lock file (base/stored_copy_holds.h, as zarvo-share does for each
// copy it shares) are never touched. Fails, removing nothing, when the manifest is gone
// or was replaced, is refused when it has been given a second name since it was
// received, and fails when the share directory is no longer this user's own (as
// `receiveManifest` refuses it), or when memory runs out reading the other manifests.
// Any thread.
std::expected<std::vector<std::string>, Error> consumeShare(const ReceivedShare& share);

}  // namespace zarvo
