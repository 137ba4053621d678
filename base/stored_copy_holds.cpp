/*
 * Turns each claim or question about a stored copy into a request for a one-byte lock on a single
 * open descriptor, and none of these requests waits in the kernel. Only the decision is tried
 * again, in a loop that pauses between attempts. The holds lie on other bytes than the decision,
 * so a share can take them during its decision and keep them after `endDecision`.
 */
#include "base/stored_copy_holds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/system.h"

namespace zarvo {
namespace {

// One byte at `start`, for fcntl's open file description locks (l_pid must be 0).
struct flock byteAt(short type, off_t start) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  return lock;
}

std::expected<void, Error> setLock(int fd, struct flock lock, const std::string& shown) {
  return system::lockDescription(fd, F_OFD_SETLK, lock, shown + ": cannot be locked");
}

}  // namespace

std::expected<StoredCopyHolds, Error> StoredCopyHolds::open(int directoryFd, std::string shown) {
  const std::string name(kStoredCopyHoldsFileName);
  // Read locks need a descriptor open for reading and write locks one open for writing, hence
  // O_RDWR.
  std::expected<FileDescriptor, Error> fd = system::openat(
      directoryFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600, shown);
  if (!fd && fd.error().errorNumber() == ELOOP) return std::unexpected(Error::refusal(shown, "is a symbolic link"));
  if (!fd) return std::unexpected(fd.error());
  std::expected<struct stat, Error> status = system::fstat(fd->get(), shown);
  if (!status) return std::unexpected(status.error());
  // Checked on the opened descriptor, so the file that passes is the very file that gets locked.
  if (!S_ISREG(status->st_mode) || status->st_uid != ::geteuid() || status->st_nlink != 1) {
    return std::unexpected(Error::refusal(shown, "is not a regular file of this user with one name"));
  }
  return StoredCopyHolds(std::move(*fd), std::move(shown));
}

std::expected<void, Error> StoredCopyHolds::decide(Decision decision, std::chrono::steady_clock::time_point latest) {
  const struct flock lock = byteAt(decision == Decision::shared ? F_RDLCK : F_WRLCK, 0);
  // Another decision takes milliseconds: waited for in short pauses that grow, up to the
  // caller's bound, rather than without end on a process that stopped while it decided.
  timespec pause{0, 1'000'000};
  // At least one attempt is made, even when `latest` has already passed.
  for (;;) {
    std::expected<void, Error> set = setLock(fd_.get(), lock, shown_);
    if (set) return {};
    // Both codes can mean that another holder is in the way; any other error ends the wait at
    // once.
    if (set.error().errorNumber() != EAGAIN && set.error().errorNumber() != EACCES) return set;
    if (std::chrono::steady_clock::now() >= latest) {
      return std::unexpected(Error(shown_, "is held by another consume or sweep", EWOULDBLOCK));
    }
    ::nanosleep(&pause, nullptr);
    // The pauses run 1, 2, 4, 8, 16 and then 16 ms each, so the wait can overrun `latest` by about
    // one pause.
    pause.tv_nsec = std::min<long>(pause.tv_nsec * 2, 16'000'000);
  }
}

void StoredCopyHolds::endDecision() { (void)setLock(fd_.get(), byteAt(F_UNLCK, 0), shown_); }

std::expected<void, Error> StoredCopyHolds::hold(ino_t inode) {
  return setLock(fd_.get(), byteAt(F_RDLCK, byteOf(inode)), shown_);
}

std::expected<bool, Error> StoredCopyHolds::isHeld(ino_t inode) const {
  // Asks about a write lock because that conflicts with the read locks of holders; nothing is
  // locked. Locks of this same descriptor never conflict, so this value's own holds are not
  // reported.
  struct flock lock = byteAt(F_WRLCK, byteOf(inode));
  if (std::expected<void, Error> got =
          system::lockDescription(fd_.get(), F_OFD_GETLK, lock, shown_ + ": cannot be locked");
      !got) {
    return std::unexpected(got.error());
  }
  return lock.l_type != F_UNLCK;
}

off_t StoredCopyHolds::byteOf(ino_t inode) {
  // With a 64-bit off_t the bytes run from 1 to 2^63 - 2: inode 42 gets byte 43, and only huge
  // inode numbers wrap round.
  constexpr std::uint64_t kBytes = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - 1;
  return static_cast<off_t>(1 + static_cast<std::uint64_t>(inode) % kBytes);
}

}  // namespace zarvo
