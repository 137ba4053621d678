// Receiving a share: from the hand-off link to the share's contents, treating both the
// link and the manifest as hostile, since any program or web page can open a zarvo:
// link.
#pragma once

#include <expected>
#include <string_view>

#include "base/error.h"
#include "receiver/received_share.h"

namespace zarvo {

// Reads the link (zarvo://share?manifest=<path>, strictly), then the manifest it names.
// Refused unless the link is a hand-off link; otherwise as `receiveManifest`.
std::expected<ReceivedShare, Error> receiveShare(std::string_view link);

// Reads the manifest at `manifestPath`. It must lie directly in this user's share
// directory ($XDG_DATA_HOME/ZarvoShare when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/ZarvoShare), the two compared after resolving symbolic links and
// "." and ".." segments on both sides, and be named share-<UUID>.json (upper-case
// UUID). The data directory and the share directory must each be, resolved, a
// directory of this user that group and others cannot write; either refused names the
// directory and what is wrong. The manifest is opened relative to the opened share
// directory, without following a symbolic link and without blocking (a FIFO is never
// opened at all), and must be a regular file of one name (a second name, a hard link,
// would take the share again: refused first, saying how to clear it), owned by this
// user, not writable by group or others, of at most 1 GiB, holding a manifest of the extension's form: a JSON
// object whose "version" is 1 and whose "files", "text" and "urls" are arrays of
// strings. Refusals and failures name what was wrong; running out of memory is a
// failure ("not enough memory to read the manifest ...", errno ENOMEM), never an
// exception. Nothing is removed or changed. Any thread.
//
// Taken once: the share is claimed before a byte of the manifest is read, with an
// exclusive flock(2) on its open descriptor that the returned share holds
// (`ReceivedShare::claim`) until it goes, or until the process ends however it ends.
// While another process (or another `ReceivedShare` of this one) holds the share, it is
// refused with errno EWOULDBLOCK: "the share is being taken by another receiver". One
// that another receiver consumed before it let go is refused as gone (errno ENOENT).
// The descriptor is closed on exec, so a program the receiver runs holds no claim.
std::expected<ReceivedShare, Error> receiveManifest(std::string_view manifestPath);

}  // namespace zarvo
