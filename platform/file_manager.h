// `NSFileManager`: where the user's application data lives, and directory creation.
//
// On Linux the user's per-user data directory (`userDataDirectory`) stands in for
// Application Support, and only a data directory of this user's own counts
// (own_directory.h): one that another user owns or can write is no place for this
// user's shares. Safe from any thread (the environment is read, never written).
//
// A directory the file manager made or found for a caller is held in use by this
// process from then on: a shared flock(2) on it, which a sweep of the share directory
// (that takes it exclusively, without waiting) finds, so that nothing a share in
// progress writes there is swept away under it. The holds are let go when the last
// `DirectoryUse` of the process ends (a host keeps one for as long as it presents the
// extension), and at exit.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace zarvo {

enum class NSSearchPathDirectory { NSApplicationSupportDirectory = 14 };
enum class NSSearchPathDomainMask { NSUserDomainMask = 1 };

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  // The directory's file URLs for the domain, first the one to use; possibly empty: also
  // when the data directory is there but is not this user's own.
  std::vector<URL> URLsForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const;

  // Creates the directory (and, when asked, its missing parents) with the default
  // permissions, which on Linux are 0700 for a user's data (as the XDG base directory
  // rules ask), and only inside directories of this user's own (file_io.h's
  // `createDirectories`); a directory that exists keeps its mode. True when the
  // directory exists once the call returns, is this user's own and is held in use (see
  // above), also when it was there before or another creation raced this one; false when
  // something else (a regular file, an unwritable parent, another user's directory)
  // stands in the way, and then nothing that was there is changed (parents made on the
  // way stay). While a sweep holds the directory it waits, up to a few seconds (and no
  // later than `waitForSweepsUntil` says), for the sweep to finish.
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const;

  // Linux only: the latest that a creation waits for a sweep, for a process with a
  // deadline of its own (a command's time-out), which a wait must not outlast. Any thread.
  static void waitForSweepsUntil(std::chrono::steady_clock::time_point latest);
  // Linux only, for a command that tells why a share found no place: whether a sweep
  // holds `directory` now.
  static bool isBeingSwept(const std::filesystem::path& directory);

  // Linux only: lets go of every hold of this process now, whatever uses remain, for a
  // command about to remove the directories it made for a share that wrote nothing,
  // which another share's hold keeps. A later creation holds the directory again. Any
  // thread.
  static void letGoOfHeldDirectories();

  // Linux only: keeps the directories held in use while it lives; the last one of the
  // process to end lets every hold go. Any thread.
  class DirectoryUse {
   public:
    DirectoryUse();
    ~DirectoryUse();
    DirectoryUse(const DirectoryUse&) = delete;
    DirectoryUse& operator=(const DirectoryUse&) = delete;
  };
};

// Linux only, for a command that tells its user why a share found no place: the user's
// data directory when it is this user's own or not there yet (it is then made with the
// share directory), else why not, naming it. The reason `URLsForDirectory` answered
// nothing. Any thread.
std::expected<std::filesystem::path, Error> userDataDirectoryOfThisUser();

}  // namespace zarvo
