#include "receiver/sweep_share_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include "base/displayed.h"
#include "base/system.h"
#include "handoff_format/share_files.h"
#include "receiver/listed_copies.h"
#include "receiver/manifest_file.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {
namespace {

struct Entry {
  std::string name;
  dev_t device;
  ino_t inode;
  bool old;
};

// Whether a file last modified at `modified` is older than `age` at `now`, exactly and
// without overflow whatever the times (a modification time far in the past or the
// future, an age up to seconds::max()): an age larger than any file's is no file's.
// `age` is not negative.
bool isOlder(const timespec& now, const timespec& modified, std::chrono::seconds age) {
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(std::int64_t{now.tv_sec}, std::int64_t{modified.tv_sec}, &seconds)) {
    // Beyond 64 bits: older than any age when modified before 1970, else in the future.
    return modified.tv_sec < 0;
  }
  if (seconds != age.count()) return seconds > age.count();
  return now.tv_nsec > modified.tv_nsec;
}

// The names in the directory that carry the extension's names and are regular files
// of this user, manifests and stored copies apart.
std::expected<void, Error> listEntries(const ShareDirectoryHandle& directory, std::chrono::seconds olderThan,
                                       std::vector<Entry>& manifests, std::vector<Entry>& copies) {
  std::expected<std::vector<std::string>, Error> names = directory.entryNames();
  if (!names) return std::unexpected(names.error());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (std::string& name : *names) {
    bool manifest = isManifestFileName(name);
    if (!manifest && !isStoredFileName(name)) continue;
    std::optional<struct stat> status = directory.regularFileOfThisUser(name);
    if (!status) continue;
    Entry listed{std::move(name), status->st_dev, status->st_ino, isOlder(now, status->st_mtim, olderThan)};
    (manifest ? manifests : copies).push_back(std::move(listed));
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, Error> sweepShareDirectory(std::chrono::seconds olderThan) {
  if (olderThan < std::chrono::seconds::zero()) {
    return std::unexpected(Error::refusal("sweep", "the age " + std::to_string(olderThan.count()) + " s is negative"));
  }
  std::expected<ShareDirectoryHandle, Error> directory = ShareDirectoryHandle::open();
  if (!directory) {
    // None: nothing to sweep.
    if (directory.error().isRefusal() && directory.error().errorNumber() == ENOENT) return std::vector<std::string>{};
    return std::unexpected(directory.error());
  }
  // Locked for the whole sweep: a share in progress holds a shared lock on the directory
  // from before its first write until its hand-off ends, so that nothing it has written
  // is taken for left behind, whatever the age asked.
  const std::string shownDirectory = "the share directory " + displayed(directory->path());
  const std::string notLocked = shownDirectory + ": cannot be locked";
  // Why nothing can be removed, when the locks cannot be taken for a reason other than
  // another's holding them (a read-only directory, a lock file that cannot be made): the
  // sweep still looks, and succeeds when nothing is old.
  std::optional<Error> cannotRemove;
  if (std::expected<void, Error> locked = system::flock(directory->fd(), LOCK_EX | LOCK_NB, notLocked); !locked) {
    if (locked.error().errorNumber() == EWOULDBLOCK) {
      // A share in progress holds a shared lock, which another shared one joins; only a
      // sweep holds it exclusively.
      const bool aShare = system::flock(directory->fd(), LOCK_SH | LOCK_NB, notLocked).has_value();
      if (aShare) (void)system::flock(directory->fd(), LOCK_UN, notLocked);
      return std::unexpected(Error(shownDirectory,
                                   aShare ? "a share is in progress in it; nothing was removed"
                                          : "another sweep holds it, which is under way; nothing was removed",
                                   EWOULDBLOCK));
    }
    cannotRemove = locked.error();
  }
  // Decided alone, as a consume decides: no consume is half-way meanwhile.
  std::optional<StoredCopyHolds> holds;
  if (!cannotRemove) {
    std::expected<StoredCopyHolds, Error> decided = directory->decideAlone();
    if (!decided && decided.error().errorNumber() == EWOULDBLOCK) return std::unexpected(decided.error());
    if (decided) {
      holds = std::move(*decided);
    } else {
      cannotRemove = decided.error();
    }
  }
  std::vector<Entry> manifests, copies;
  if (std::expected<void, Error> listed = listEntries(*directory, olderThan, manifests, copies); !listed) {
    return std::unexpected(listed.error());
  }

  // The claims of the old manifests, held until the sweep ends, so that no receiver takes
  // a share while it goes; one that a receiver holds stays, with what it lists.
  std::vector<ShareClaim> claims;
  std::vector<const Entry*> going;  // The old manifests that no receiver holds.
  std::set<FileIdentity> kept, listedByAny, listedByGoing;
  for (const Entry& manifest : manifests) {
    bool goes = manifest.old;
    std::expected<ManifestFile, Error> file = ManifestFile::open(
        *directory, manifest.name, "manifest " + displayed(directory->pathOf(manifest.name)), ManifestNames::any);
    if (file && goes) {
      std::expected<ShareClaim, Error> claim = file->claim(*directory);
      if (claim) {
        claims.push_back(std::move(*claim));
      } else if (claim.error().errorNumber() == EWOULDBLOCK) {
        goes = false;
      } else if (!claim.error().isRefusal()) {
        return std::unexpected(claim.error());
      }
    }
    if (goes) going.push_back(&manifest);
    if (!file) continue;  // Lists nothing.
    std::expected<std::set<FileIdentity>, Error> listed = filesListedBy(*directory, *file);
    if (!listed) return std::unexpected(listed.error());
    listedByAny.insert(listed->begin(), listed->end());
    (goes ? listedByGoing : kept).insert(listed->begin(), listed->end());
  }

  // What goes: the old manifests that no receiver holds, and the copies that go with
  // them or that an old share left behind, none that a kept manifest lists.
  std::vector<std::pair<const Entry*, bool>> goes;  // Each with whether it is a stored copy.
  for (const Entry* manifest : going) goes.emplace_back(manifest, false);
  for (const Entry& copy : copies) {
    const FileIdentity identity{copy.device, copy.inode};
    bool goesWithItsManifest = listedByGoing.contains(identity);
    bool leftBehind = copy.old && !listedByAny.contains(identity);
    if (!kept.contains(identity) && (goesWithItsManifest || leftBehind)) goes.emplace_back(&copy, true);
  }
  if (cannotRemove && !goes.empty()) {
    std::string names;
    for (const auto& [entry, storedCopy] : goes) {
      names += (names.empty() ? "" : ", ") + displayed(directory->pathOf(entry->name));
    }
    Error failure(shownDirectory,
                  "holds what is old (" + names + "), which cannot be removed: " + cannotRemove->message() +
                      "; nothing was removed",
                  cannotRemove->errorNumber());
    return std::unexpected(cannotRemove->isRefusal() ? failure.asRefusal() : failure);
  }

  std::vector<std::string> removed;
  // Removes `entry` if it is still the file that was listed; a stored copy only if no
  // share being made holds it (one that is about to may run before the directory holds
  // its lock).
  auto remove = [&](const Entry& entry, bool storedCopy) -> std::expected<void, Error> {
    std::optional<struct stat> now = directory->regularFileOfThisUser(entry.name);
    if (!now || now->st_dev != entry.device || now->st_ino != entry.inode) return {};
    const std::string shown = displayed(directory->pathOf(entry.name));
    std::expected<bool, Error> gone = true;
    if (storedCopy) {
      gone = directory->removeCopyUnlessHeld(entry.name, {entry.device, entry.inode}, *holds, shown);
    } else if (std::expected<void, Error> unlinked = system::unlinkat(directory->fd(), entry.name.c_str(), 0, shown);
               !unlinked) {
      gone = std::unexpected(unlinked.error());
    }
    // Removed meanwhile by a consume: not this sweep's to report.
    if (!gone && gone.error().errorNumber() == ENOENT) return {};
    if (!gone) return std::unexpected(gone.error());
    if (*gone) removed.push_back(directory->pathOf(entry.name));
    return {};
  };
  for (const auto& [entry, storedCopy] : goes) {
    if (std::expected<void, Error> done = remove(*entry, storedCopy); !done) return std::unexpected(done.error());
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace zarvo
