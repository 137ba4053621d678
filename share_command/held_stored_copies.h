// `HeldStoredCopies`: the stored copies of earlier shares that a share being made shares
// as files, held so that no consume or sweep removes them while it runs.
//
// A stored copy is known by what it is, whatever path led to it (its own, a symbolic
// link of the user's to it, a link to its directory): a file named <UUID>.<extension>
// directly in a share directory (a directory named ZarvoShare) of this user's, once the
// path is resolved. Each is held in that directory's lock file
// (base/stored_copy_holds.h), one descriptor per directory however many copies.
// Main thread, while the share is planned; the holds last as long as the value.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>

#include "base/error.h"
#include "base/stored_copy_holds.h"

namespace zarvo {

class HeldStoredCopies {
 public:
  // Holds the copy that `path` leads to, if it leads to one (`resolved`, when known: the
  // path with every link followed; else it is resolved here), waiting for a consume or a
  // sweep deciding in its directory until `latest` at the latest. Refused, naming
  // `shownAs`, when the copy is gone (a receiver took the share that stored it), when
  // the path leads nowhere since it was looked at, or when the wait was given up. A path that leads to no stored copy,
  // or to one whose directory takes no lock (a file system without locks, a directory of another user's, where no
  // consume of this user removes anything), is shared as any path, and nothing is held.
  std::expected<void, Error> holdIfStoredCopy(const std::string& shownAs, const std::string& path, std::string resolved,
                                              std::chrono::steady_clock::time_point latest);

 private:
  // By the share directory's resolved path.
  std::map<std::string, StoredCopyHolds> holds_;
};

}  // namespace zarvo
