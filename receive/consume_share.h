// Consuming a share once the application has taken it: the manifest and the stored
// copies it lists leave the share directory, and nothing else does.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"
#include "receive/received_share.h"

namespace zarvo {

// Removes the manifest of `share`, then each of its files marked `storedCopy`, and
// returns the paths removed, manifest first. Works relative to the share directory it
// opens, never through a symbolic link: it first checks that the directory and the
// manifest are still the very ones that were read (their device and inode), and then
// removes only names of the extension's form that are regular files of this user. A
// stored copy already gone is skipped. The user's own files are never touched. Fails,
// removing nothing, when the manifest is gone or was replaced. Any thread.
std::expected<std::vector<std::string>, Error> consumeShare(const ReceivedShare& share);

}  // namespace zarvo
