#include "receiver/consume_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include "base/displayed.h"
#include "base/system.h"
#include "handoff_format/share_files.h"
#include "receiver/listed_copies.h"
#include "receiver/manifest_file.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {

std::expected<std::vector<std::string>, Error> consumeShare(const ReceivedShare& share) {
  const ShareLocation& location = share.location;
  // Only the receiver that holds the share consumes it.
  std::expected<struct stat, Error> claimed = system::fstat(share.claim.descriptor(), "");
  if (!share.claim.held() || !claimed || claimed->st_dev != location.manifestDevice ||
      claimed->st_ino != location.manifestInode) {
    return std::unexpected(Error("share " + displayed(share.manifestPath),
                                 "holds no claim on its manifest (it was moved from, or never received); nothing was "
                                 "removed"));
  }
  std::expected<ShareDirectoryHandle, Error> directory = ShareDirectoryHandle::open();
  if (!directory) return std::unexpected(directory.error());
  if (directory->device() != location.directoryDevice || directory->inode() != location.directoryInode) {
    return std::unexpected(Error("the share directory " + displayed(directory->path()),
                                 "is not the one the share was read from; nothing was removed"));
  }
  const std::string manifestPath = directory->pathOf(location.manifestName);
  const std::string shown = "manifest " + displayed(manifestPath);
  if (!isManifestFileName(location.manifestName)) {
    return std::unexpected(Error(shown, "is not named share-<UUID>.json; nothing was removed"));
  }
  std::expected<struct stat, Error> status =
      system::fstatat(directory->fd(), location.manifestName.c_str(), AT_SYMLINK_NOFOLLOW, shown);
  if (!status && status.error().errorNumber() == ENOENT) {
    return std::unexpected(Error(shown, "is gone: the share was consumed or removed already"));
  }
  if (!status) return std::unexpected(status.error());
  if (status->st_dev != location.manifestDevice || status->st_ino != location.manifestInode) {
    return std::unexpected(Error(shown, "is not the file the share was read from; nothing was removed"));
  }
  // A name given to it since it was received would take the share again once this one
  // is gone.
  if (status->st_nlink != 1) return std::unexpected(refusalOfManyNames(shown, manifestPath, status->st_nlink));
  // Which copies go is decided alone: another consume or a sweep deciding at once would
  // each see the other's manifest still there, and keep a copy that both listed. A copy
  // that another share lists, by whatever path, is that share's too: it stays for it.
  // Read before anything goes, so that running out of memory removes nothing. A share
  // of no copy decides nothing.
  std::optional<StoredCopyHolds> holds;
  std::set<FileIdentity> listedByOthers;
  if (!location.storedCopies.empty()) {
    std::expected<StoredCopyHolds, Error> deciding = directory->decideAlone();
    if (!deciding) return std::unexpected(deciding.error());
    holds = std::move(*deciding);
    std::expected<std::set<FileIdentity>, Error> listed = filesListedByOthers(*directory, location.manifestName);
    if (!listed) return std::unexpected(listed.error());
    listedByOthers = std::move(*listed);
  }

  // The manifest first: should the copies not all go, what is left is what a sweep
  // clears, never a manifest that names files no longer there.
  if (std::expected<void, Error> gone = system::unlinkat(directory->fd(), location.manifestName.c_str(), 0, shown);
      !gone) {
    return std::unexpected(gone.error());
  }
  std::vector<std::string> removed{manifestPath};

  for (const StoredCopyLocation& copy : location.storedCopies) {
    const FileIdentity identity{copy.device, copy.inode};
    if (listedByOthers.contains(identity)) continue;
    // Gone already, replaced, or held by a share being made: it stays.
    std::expected<bool, Error> gone = directory->removeCopyUnlessHeld(
        copy.name, identity, *holds, "stored copy " + displayed(directory->pathOf(copy.name)));
    if (!gone && gone.error().errorNumber() == ENOENT) continue;
    if (!gone) {
      const Error& error = gone.error();
      return std::unexpected(
          Error(error.what(), error.why() + " (its manifest is removed already)", error.errorNumber()));
    }
    if (*gone) removed.push_back(directory->pathOf(copy.name));
  }
  return removed;
}

}  // namespace zarvo
