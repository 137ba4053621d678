// Sweeping the share directory: what old shares and failed or timed-out runs left
// behind goes, and nothing young or not of the extension's making.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo {

// Removes, from this user's share directory, every manifest last modified longer than
// `olderThan` ago together with the stored copies it lists, and every stored copy
// older than that which no manifest lists. A copy that a younger manifest lists, by any
// path (compared by device and inode), stays, and so does one that a share being made
// holds; which copies go is decided alone, as `consumeShare` decides.
// Only regular files of this user named share-<UUID>.json or <UUID>.<extension>
// directly in the directory are ever removed, each relative to the opened directory
// and never through a symbolic link; a manifest that cannot be read lists nothing.
// A file is older than `olderThan` when more than that has passed since its
// modification time, reckoned exactly for any age up to seconds::max() and any time
// (an age beyond every file's removes nothing; a file modified in the future is young).
// A negative age is refused (Error::isRefusal()), removing nothing: it would make every
// file old, which nobody asking for an age can have meant; 0 is "everything".
//
// Another process's share is never swept. The sweep holds an exclusive flock(2) on the
// share directory throughout; a share in progress holds a shared one, so while one is,
// the sweep fails (errno EWOULDBLOCK, "a share is in progress in it; nothing was
// removed"), removing nothing, whatever the age; so it does while another sweep holds
// the directory ("another sweep holds it, which is under way; nothing was removed").
// Where the locks cannot be taken for another reason (a read-only directory, where its
// lock file .stored-copies.lock cannot be made, or something else in that file's place),
// nothing can be removed: the sweep succeeds when nothing is old, and otherwise fails,
// naming what is old and why it cannot go ("holds what is old (...), which cannot be
// removed: ...; nothing was removed"). A manifest that a receiver has claimed
// (receive_share.h) stays, old or not, with every copy it lists; the old manifests the
// sweep removes it claims first, so that no receiver takes one while it goes.
//
// Returns the paths removed, sorted; none when there is no share directory. A data
// directory or share directory that is not this user's own, or not a directory, is
// refused as `receiveManifest` refuses it, removing nothing. Any thread.
std::expected<std::vector<std::string>, Error> sweepShareDirectory(std::chrono::seconds olderThan);

}  // namespace zarvo
