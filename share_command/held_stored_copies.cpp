/*
 * Resolves a path, judges from its last two components whether it is a stored copy, and then takes
 * a hold on the copy's inode through its directory's lock file. The existence check and the hold
 * both fall between `decide` and `endDecision`, so no removal can be decided between them. The
 * open lock files stay in `holds_`, which keeps the holds after the call returns.
 */
#include "share_command/held_stored_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/system.h"
#include "handoff_format/share_files.h"

namespace zarvo {
namespace {

constexpr const char* kTaken = "No such file or directory (a receiver took the share that stored it)";

}  // namespace

std::expected<void, Error> HeldStoredCopies::holdIfStoredCopy(const std::string& shownAs, const std::string& path,
                                                              std::string resolved,
                                                              std::chrono::steady_clock::time_point latest) {
  std::string_view written = std::string_view(path).substr(path.rfind('/') + 1);
  if (resolved.empty()) {
    std::expected<std::string, Error> found = system::realpath(path.c_str(), shownAs);
    if (!found) {
      // Gone since it was looked at (a copy, perhaps through a link, taken by a receiver
      // meanwhile): a path that leads nowhere is never handed off.
      if (found.error().errorNumber() == ENOENT) {
        // Only the name as written is left to judge by, so a link with an ordinary name whose copy
        // was taken gets the plain message.
        return std::unexpected(
            Error::refusal(shownAs, isStoredFileName(written) ? kTaken : "No such file or directory"));
      }
      return {};  // Refused, if at all, where it is looked at.
    }
    resolved = std::move(*found);
  }
  const std::string_view full = resolved;
  const std::size_t slash = full.rfind('/');
  const std::string name(full.substr(slash + 1));
  const std::string directory(full.substr(0, slash));
  const std::string_view directoryName = std::string_view(directory).substr(directory.rfind('/') + 1);
  // For /d/ZarvoShare/x the directory is /d/ZarvoShare and its name ZarvoShare. A file directly in
  // the root leaves both empty, and so ends here.
  if (!isStoredFileName(name) || directoryName != kShareDirectoryName) return {};

  auto found = holds_.find(directory);
  // The path is already resolved, so a link in the directory's place now is a later change, and
  // O_NOFOLLOW declines it.
  std::expected<FileDescriptor, Error> directoryFd =
      system::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, "");
  if (!directoryFd) return {};
  std::expected<struct stat, Error> directoryStatus = system::fstat(directoryFd->get(), "");
  if (!directoryStatus || directoryStatus->st_uid != ::geteuid()) return {};
  if (found == holds_.end()) {
    std::expected<StoredCopyHolds, Error> opened =
        StoredCopyHolds::open(directoryFd->get(), directory + "/" + std::string(kStoredCopyHoldsFileName));
    if (!opened) return {};
    found = holds_.emplace(directory, std::move(*opened)).first;
  }
  StoredCopyHolds& holds = found->second;
  if (std::expected<void, Error> deciding = holds.decide(StoredCopyHolds::Decision::shared, latest); !deciding) {
    // Only a wait that ran out refuses the share; where locking itself fails, the path is shared
    // without a hold.
    if (deciding.error().errorNumber() != EWOULDBLOCK) return {};
    return std::unexpected(Error::refusal(shownAs, "lies in the share directory " + displayed(directory) +
                                                       ", which a consume or a sweep held past the time it may wait"));
  }
  // Looked at once no consume or sweep is deciding: there now, it stays until the hold
  // goes, since every later decision sees the hold.
  std::expected<void, Error> held;
  // The result is kept in `held` instead of returned at once, so that a failure too reaches
  // `endDecision` below; otherwise the decision would stay open and keep consumes and sweeps
  // waiting.
  if (std::expected<struct stat, Error> status =
          system::fstatat(directoryFd->get(), name.c_str(), AT_SYMLINK_NOFOLLOW, "");
      !status) {
    held = std::unexpected(
        Error::refusal(shownAs, status.error().errorNumber() == ENOENT ? kTaken : status.error().why()));
  } else if (std::expected<void, Error> locked = holds.hold(status->st_ino); !locked) {
    held = std::unexpected(locked.error().named(shownAs));
  }
  holds.endDecision();
  return held;
}

}  // namespace zarvo
