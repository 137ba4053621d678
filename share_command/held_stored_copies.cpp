#include "share_command/held_stored_copies.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/displayed.h"
#include "base/file_descriptor.h"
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
    std::unique_ptr<char, decltype(&::free)> found(::realpath(path.c_str(), nullptr), &::free);
    if (!found) {
      // Gone since it was looked at (a copy, perhaps through a link, taken by a receiver
      // meanwhile): a path that leads nowhere is never handed off.
      if (errno == ENOENT) {
        return std::unexpected(
            Error::refusal(shownAs, isStoredFileName(written) ? kTaken : "No such file or directory"));
      }
      return {};  // Refused, if at all, where it is looked at.
    }
    resolved = found.get();
  }
  const std::string_view full = resolved;
  const std::size_t slash = full.rfind('/');
  const std::string name(full.substr(slash + 1));
  const std::string directory(full.substr(0, slash));
  const std::string_view directoryName = std::string_view(directory).substr(directory.rfind('/') + 1);
  if (!isStoredFileName(name) || directoryName != kShareDirectoryName) return {};

  auto found = holds_.find(directory);
  FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!directoryFd.valid() || ::fstat(directoryFd.get(), &status) != 0 || status.st_uid != ::geteuid()) return {};
  if (found == holds_.end()) {
    std::expected<StoredCopyHolds, Error> opened =
        StoredCopyHolds::open(directoryFd.get(), directory + "/" + std::string(kStoredCopyHoldsFileName));
    if (!opened) return {};
    found = holds_.emplace(directory, std::move(*opened)).first;
  }
  StoredCopyHolds& holds = found->second;
  if (std::expected<void, Error> deciding = holds.decide(StoredCopyHolds::Decision::shared, latest); !deciding) {
    if (deciding.error().errorNumber() != EWOULDBLOCK) return {};
    return std::unexpected(Error::refusal(shownAs, "lies in the share directory " + displayed(directory) +
                                                       ", which a consume or a sweep held past the time it may wait"));
  }
  // Looked at once no consume or sweep is deciding: there now, it stays until the hold
  // goes, since every later decision sees the hold.
  std::expected<void, Error> held;
  if (::fstatat(directoryFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    held = std::unexpected(Error::refusal(shownAs, errno == ENOENT ? kTaken : Error::fromErrno("", errno).why()));
  } else if (std::expected<void, Error> locked = holds.hold(status.st_ino); !locked) {
    held = std::unexpected(locked.error().named(shownAs));
  }
  holds.endDecision();
  return held;
}

}  // namespace zarvo
