// `StoredCopyHolds`: the one lock file of a share directory through which the two sides
// agree on which stored copies may go, as both know it.
//
//   <share directory>/.stored-copies.lock
//
// Locks on it are open file description locks (fcntl(2) F_OFD_SETLK), each on one
// byte, so that one descriptor holds any number of copies and every lock goes with the
// process that took it, however it ends:
//
// - byte 0 is the decision: a consume or a sweep takes it exclusively while it decides
//   which copies go and removes them, so that no two decide at once (each would see the
//   other's manifest still there and keep a copy that both listed); a share takes it
//   shared while it looks at the copies it holds and holds them.
// - the byte of a copy's inode (`byteOf`) is held shared by every share being made that
//   shares the copy, from before it looks the copy is there until it ends. A consume or
//   a sweep leaves a copy whose byte is held. Two copies whose bytes fall together are
//   both kept while either is held, which is never a loss.
//
// The file carries no name of the extension's (share-<UUID>.json, <UUID>.<extension>),
// so that no sweep removes it; it holds no bytes. Any thread; one value is used by one
// thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace zarvo {

inline constexpr std::string_view kStoredCopyHoldsFileName = ".stored-copies.lock";

class StoredCopyHolds {
 public:
  enum class Decision { shared, exclusive };

  // Opens the lock file of the opened share directory `directoryFd` (made 0600 when it is
  // not there), never through a symbolic link, and refuses one that is not a regular
  // file of this user with one link. `shownAs` names the lock file in errors.
  static std::expected<StoredCopyHolds, Error> open(int directoryFd, std::string shownAs);

  // Takes the decision, waiting while another holds it in the way, until `latest` at the
  // latest (errno EWOULDBLOCK then: "is held by another consume or sweep"). A failure of
  // the file system without locks keeps its errno (ENOLCK).
  std::expected<void, Error> decide(Decision decision, std::chrono::steady_clock::time_point latest);
  // Lets the decision go; the holds of copies stay.
  void endDecision();

  // Holds the copy whose inode is `inode` (shared, for as long as this value lives).
  std::expected<void, Error> hold(ino_t inode);
  // Whether another open description (a share being made) holds the copy of `inode`.
  std::expected<bool, Error> isHeld(ino_t inode) const;

  // The byte that stands for the copy of `inode`: past byte 0, within what a lock's
  // offset can say.
  static off_t byteOf(ino_t inode);

 private:
  StoredCopyHolds(FileDescriptor fd, std::string shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}

  FileDescriptor fd_;
  std::string shown_;  // The lock file's path, for errors.
};

}  // namespace zarvo
