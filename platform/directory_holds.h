// What the Linux file manager adds to `NSFileManager` for the command and the host: the
// holds on the directories it makes, and why it found no data directory.
//
// A directory the file manager made or found for a caller is held in use by this
// process from then on: a shared flock(2) on it, which a sweep of the share directory
// (that takes it exclusively, without waiting) finds, so that nothing a share in
// progress writes there is swept away under it. The holds are let go when the last
// `DirectoryUse` of the process ends, and at exit. Everything here is safe from any
// thread; it lives in file_manager.cpp, beside the creation that takes the holds.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "base/error.h"

namespace zarvo {

// The latest that a creation waits for a sweep, for a process with a deadline of its
// own (a command's time-out), which a wait must not outlast.
void waitForSweepsUntil(std::chrono::steady_clock::time_point latest);

// Whether a sweep holds `directory` now, for a command that tells why a share found no
// place.
bool isBeingSwept(const std::filesystem::path& directory);

// Lets go of every hold of this process now, whatever uses remain, for a command about
// to remove the directories it made for a share that wrote nothing, which another
// share's hold keeps. A later creation holds the directory again.
void letGoOfHeldDirectories();

// Keeps the directories held in use while it lives (a host keeps one for as long as it
// presents the extension); the last one of the process to end lets every hold go.
class DirectoryUse {
 public:
  DirectoryUse();
  ~DirectoryUse();
  DirectoryUse(const DirectoryUse&) = delete;
  DirectoryUse& operator=(const DirectoryUse&) = delete;
};

// The user's data directory when it is this user's own or not there yet (it is then
// made with the share directory), else why not, naming it: the reason
// `URLsForDirectory` answered nothing, for a command that tells its user.
std::expected<std::filesystem::path, Error> userDataDirectoryOfThisUser();

}  // namespace zarvo
