/*
 * Opens the user's share directory once and answers questions about its entries relative to that
 * descriptor, so that a path renamed later does not redirect them. A path a manifest lists is
 * matched to a stored copy first by its name, then by device and inode, through maps filled when
 * first needed and not refreshed afterwards. Those maps change without a lock, so one handle is
 * not for several threads at once. To remove copies, a caller first takes the decision with
 * decideAlone() and passes the result to removeCopyUnlessHeld(), which looks at the file again
 * before unlinking it.
 */
#include "receiver/share_directory_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/displayed.h"
#include "base/names_that_may_be_links.h"
#include "base/own_directory.h"
#include "base/system.h"
#include "base/user_data_directory.h"
#include "handoff_format/share_files.h"

namespace zarvo {
namespace {

// What `resolveOwnDirectory` said of a directory the environment names, as this side
// answers it: a directory that is not there, not this user's own, not a directory or
// not to be reached is input to turn away; anything else failed.
Error asInput(const Error& error) {
  switch (error.errorNumber()) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EPERM:
    case EACCES:
    case ENAMETOOLONG: return error.asRefusal();
    default: return error;
  }
}

}  // namespace

// "/a/b.png" gives {"/a", "b.png"}, "/b.png" gives {"/", "b.png"}, and "b.png", with no slash,
// gives {".", "b.png"}. A path that ends in a slash gives an empty name.
PathParts splitPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::expected<ShareDirectoryHandle, Error> ShareDirectoryHandle::open() {
  std::optional<std::filesystem::path> dataDirectory = userDataDirectory();
  if (!dataDirectory) {
    return std::unexpected(
        (Error("the share directory", "has no place: neither XDG_DATA_HOME nor HOME is an absolute path")));
  }
  const std::filesystem::path place = *dataDirectory / kShareDirectoryName;
  const std::string shown = "the share directory " + displayed(place.native());
  std::expected<std::string, Error> dataHome =
      resolveOwnDirectory(*dataDirectory, "the data directory " + displayed(dataDirectory->native()));
  // Without a data directory there is no share directory either, so the error is told under the
  // share directory's name. It keeps ENOENT as a refusal, which the sweep takes for "nothing to
  // sweep".
  if (!dataHome && dataHome.error().errorNumber() == ENOENT) {
    return std::unexpected(Error::fromSystemCall(dataHome.error().call(), shown, ENOENT).asRefusal());
  }
  if (!dataHome) return std::unexpected(asInput(dataHome.error()));
  std::expected<std::string, Error> resolved = resolveOwnDirectory(place, shown);
  if (!resolved) return std::unexpected(asInput(resolved.error()));

  // Resolved, its last component is no symbolic link; one swapped in since is refused,
  // and so is a directory swapped in that is not this user's own.
  std::expected<FileDescriptor, Error> fd =
      system::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, shown);
  if (!fd) return std::unexpected(asInput(fd.error()));
  // Asked of the descriptor, not of the path, so the answer is about the directory that was really
  // opened.
  std::expected<struct stat, Error> status = system::fstat(fd->get(), shown);
  if (!status) return std::unexpected(asInput(status.error()));
  // Mode 0755 passes; 0775 does not, for its group may write.
  if (status->st_uid != ::geteuid() || (status->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(Error::refusal(shown, "was replaced while it was opened"));
  }
  return ShareDirectoryHandle(std::move(*fd), std::move(*resolved), status->st_dev, status->st_ino);
}

std::string ShareDirectoryHandle::pathOf(std::string_view name) const {
  // For the root, plain joining would give "//name".
  return path_ == "/" ? "/" + std::string(name) : path_ + "/" + std::string(name);
}

std::expected<std::vector<std::string>, Error> ShareDirectoryHandle::entryNames() const {
  return system::entryNames(fd_.get(), "the share directory " + displayed(path_));
}

bool ShareDirectoryHandle::isThisDirectory(const std::string& directory) {
  // The false put in here is a placeholder: `added` tells a new directory from one already
  // answered. A directory that cannot be resolved keeps false, and is not tried again.
  auto [entry, added] = resolvedDirectories_.try_emplace(directory, false);
  if (added) {
    std::expected<std::string, Error> resolved = system::realpath(directory.c_str(), "");
    entry->second = resolved && *resolved == path_;
  }
  return entry->second;
}

std::optional<struct stat> ShareDirectoryHandle::regularFileOfThisUser(const std::string& name) const {
  struct stat status {};
  // A symbolic link is looked at as itself, so it fails the S_ISREG test below. A failure of any
  // kind, not just a missing name, gives none.
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  return status;
}

std::optional<FileIdentity> ShareDirectoryHandle::identityOfAPossibleCopy(const std::string& path) {
  PathParts parts = splitPath(path);
  if (!isStoredFileName(parts.name)) {
    auto [entry, added] = linksIn_.try_emplace(parts.directory);
    // Read on the first path that names this directory. Where the reading fails the set stays
    // absent, and the test below then lets the path through to stat() instead of ruling it out.
    if (added) entry->second = namesThatMayBeLinks(parts.directory);
    if (entry->second && !entry->second->contains(parts.name)) return std::nullopt;
  }
  struct stat status {};
  // stat() follows links, unlike regularFileOfThisUser(). A copy lies directly in the share
  // directory, so a file on another device is ruled out here.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != device_) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<std::pair<std::string, FileIdentity>> ShareDirectoryHandle::storedCopyAt(const std::string& path) {
  PathParts parts = splitPath(path);
  // Most copies are named by their own path: one look at the name.
  if (isStoredFileName(parts.name) && isThisDirectory(parts.directory)) {
    // When this finds none, the search goes on below: a symbolic link may itself bear a copy's
    // name and lead to another copy.
    if (std::optional<struct stat> status = regularFileOfThisUser(parts.name)) {
      return std::pair{parts.name, FileIdentity{status->st_dev, status->st_ino}};
    }
  }
  std::optional<FileIdentity> identity = identityOfAPossibleCopy(path);
  if (!identity) return std::nullopt;
  // Filled once for the handle's life. If the entries cannot be listed the map stays empty, and no
  // path is matched through it.
  if (!copiesByIdentity_) {
    copiesByIdentity_.emplace();
    std::expected<std::vector<std::string>, Error> names = entryNames();
    for (std::string& name : names ? *names : std::vector<std::string>{}) {
      if (!isStoredFileName(name)) continue;
      if (std::optional<struct stat> status = regularFileOfThisUser(name)) {
        // Two hard links to one file share an identity; emplace keeps the name met first.
        copiesByIdentity_->emplace(FileIdentity{status->st_dev, status->st_ino}, std::move(name));
      }
    }
  }
  auto found = copiesByIdentity_->find(*identity);
  if (found == copiesByIdentity_->end()) return std::nullopt;
  return std::pair{found->second, found->first};
}

std::expected<StoredCopyHolds, Error> ShareDirectoryHandle::decideAlone() const {
  const std::string shown = "the share directory " + displayed(path_);
  std::expected<StoredCopyHolds, Error> holds =
      StoredCopyHolds::open(fd_.get(), displayed(pathOf(kStoredCopyHoldsFileName)));
  if (!holds) return std::unexpected(holds.error());
  // The deadline is on the steady clock, so setting the system's time neither shortens nor
  // lengthens the wait.
  std::expected<void, Error> decided =
      holds->decide(StoredCopyHolds::Decision::exclusive, std::chrono::steady_clock::now() + kLongestWaitToDecide);
  // EWOULDBLOCK is kept in the new error: the sweep returns at once on it, but on other failures
  // still looks for what is old.
  if (!decided && decided.error().errorNumber() == EWOULDBLOCK) {
    return std::unexpected(Error(shown,
                                 "another consume or sweep held it for longer than " +
                                     std::to_string(kLongestWaitToDecide.count()) + " s; nothing was removed",
                                 EWOULDBLOCK));
  }
  if (!decided) return std::unexpected(decided.error());
  return holds;
}

std::expected<bool, Error> ShareDirectoryHandle::removeCopyUnlessHeld(const std::string& name,
                                                                      const FileIdentity& identity,
                                                                      const StoredCopyHolds& holds,
                                                                      const std::string& shownAs) const {
  // A name of the extension's form lies directly in the directory (a share value made by
  // hand may name anything).
  if (!isStoredFileName(name)) return false;
  std::optional<struct stat> status = regularFileOfThisUser(name);
  // Gone, or no longer the extension's.
  if (!status) return std::unexpected(Error::fromSystemCall("fstatat", shownAs, ENOENT));
  // The name now belongs to another file than the one the caller decided on, so it stays.
  if (status->st_dev != identity.device || status->st_ino != identity.inode) return false;
  std::expected<bool, Error> held = holds.isHeld(status->st_ino);
  // A hold that cannot be read counts as a failure, not as "not held": the copy stays.
  if (!held) return std::unexpected(held.error().named(shownAs));
  if (*held) return false;
  if (std::expected<void, Error> gone = system::unlinkat(fd_.get(), name.c_str(), 0, shownAs); !gone) {
    return std::unexpected(gone.error());
  }
  return true;
}

}  // namespace zarvo
