// Whether a directory is the current user's own: the test that both sides of the
// hand-off make of the data directory and the share directory before they write into
// one or remove anything from it.
//
// A directory is this user's own when, with every symbolic link resolved, it is a
// directory owned by the effective user that neither group nor others can write
// (OpenSSH's StrictModes rule), and the way to which is safe: every directory above it
// belongs to this user or to root and is writable by no one else unless it is sticky
// (group write counts as no one else's where the group is its owner's private one: their
// primary group, naming no other member, and no other user's primary group, which only
// a user database that can be listed whole shows; the refusal says which it was not),
// and every symbolic link followed on the way (the path as given) belongs to this user
// or to root. Anything else can be changed under the user by someone else: another
// user's world-writable directory, say, where that user can rename a stored copy away;
// a directory of the user's own inside one that others can write, which they can move
// aside and replace; or a user's link into a directory of root's, which root would
// otherwise follow with that user's HOME.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace zarvo {

// The resolved path of `path` when it is a directory of this user's own. Otherwise an
// error naming `shownAs` (a phrase that names the directory, "the share directory
// /home/u/.local/share/ZarvoShare"): the system's reason when it cannot be resolved
// (ENOENT for one that is not there, ELOOP, EACCES ...); else one sentence about it
// (naming where it resolved to when that differs), with ENOTDIR "... is not a
// directory", or EPERM "... belongs to user 1000, not to this user (user 0)" or "... can
// be written by group or others (mode 0777)".
// Every error is a failure: a caller that takes the directory as input turns it into a
// refusal. Any thread.
std::expected<std::string, Error> resolveOwnDirectory(const std::filesystem::path& path, const std::string& shownAs);

// Whether `status` (stat(2) of a path, which follows every link in it) is of a directory
// of this user's own, as `resolveOwnDirectory` decides it: for a caller that asks often
// and needs no reason. Any thread.
bool isOwnDirectory(const struct stat& status);

// Whether a directory this user makes inside `parent` stays the user's: `parent`
// (resolved) belongs to this user, or it is a sticky directory of root's (/tmp), where
// nobody else may rename or remove what the user makes; nobody else may write it
// unless it is sticky (its group counting as nobody else where it is its owner's own,
// as above); and the way to it is safe, as `resolveOwnDirectory` asks. An error as `resolveOwnDirectory` gives one
// otherwise
// ("belongs to user 1000, not to this user (user 0), so nothing is made in it"). Any
// thread.
std::expected<void, Error> checkMayMakeDirectoryIn(const std::filesystem::path& parent, const std::string& shownAs);

// While one is alive, in this process, the way to a directory (every link on it and
// every directory above, as `resolveOwnDirectory` and `checkMayMakeDirectoryIn` look at
// them) is walked once for each path as given: from then on that path takes one
// stat(2) while it leads to the directory it led to then (the same device and inode),
// whose own owner and mode are still looked at on every call. A path that leads
// elsewhere, or that failed its check, is walked again. For a command that asks of the
// same few directories many times in one short run (a share: the data directory and the
// share directory at each step that writes); any thread.
class RememberSafeWays {
 public:
  RememberSafeWays();
  ~RememberSafeWays();
  RememberSafeWays(const RememberSafeWays&) = delete;
  RememberSafeWays& operator=(const RememberSafeWays&) = delete;
};

}  // namespace zarvo
