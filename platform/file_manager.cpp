#include "platform/file_manager.h"
#include "platform/directory_holds.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "base/own_directory.h"
#include "base/system.h"
#include "base/user_data_directory.h"
#include "io/file_io.h"
#include "platform/foundation_file_system.h"

namespace zarvo {
namespace {

// How long a creation waits for a sweep that holds the directory: a sweep reads the
// manifests and removes files, which takes milliseconds for a directory of hundreds.
constexpr std::chrono::seconds kLongestWaitForASweep{5};

// The directories this process holds in use, by the path they were asked for: the
// descriptor holding the shared lock, and the directory it was opened on, so that a
// later call finds its directory still there with one stat(2).
struct HeldDirectory {
  FileDescriptor fd;
  dev_t device;
  ino_t inode;
};

struct DirectoryHolds {
  std::mutex mutex;  // Guards both members.
  std::map<std::string, HeldDirectory> held;
  int uses = 0;
};

DirectoryHolds& holds() {
  static auto* directories = new DirectoryHolds;  // Never destroyed: used until exit.
  return *directories;
}

// The latest a creation waits for a sweep, as nanoseconds of the steady clock: set by
// `waitForSweepsUntil`, and unbounded until then.
std::atomic<std::chrono::steady_clock::rep> latestWaitForASweep{
    std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

// A shared lock on `fd`, waiting while an exclusive one (a sweep's) is held, but only
// for so long: a creation never waits without end, nor past the process's deadline.
bool lockShared(int fd) {
  const std::chrono::steady_clock::time_point latest{std::chrono::steady_clock::duration(latestWaitForASweep.load())};
  const auto giveUp = std::min(std::chrono::steady_clock::now() + kLongestWaitForASweep, latest);
  timespec pause{0, 1'000'000};
  for (;;) {
    std::expected<void, Error> locked = system::flock(fd, LOCK_SH | LOCK_NB, "");
    if (locked) break;
    if (locked.error().errorNumber() != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    ::nanosleep(&pause, nullptr);
    pause.tv_nsec = std::min<long>(pause.tv_nsec * 2, 16'000'000);
  }
  return true;
}

enum class Held { yes, no, goneMeanwhile };

// Holds `path`, a directory of this user's own, in use: `goneMeanwhile` when it was
// removed before the hold was in place (a share beside this one that wrote nothing
// removes the directory it made, under an exclusive lock), for the caller to make it
// again. Called with the holds locked.
Held hold(DirectoryHolds& directories, const std::string& path) {
  std::shared_ptr<FileSystem> files = foundationFileSystem();
  FileDescriptor fd(files->open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) return Held::goneMeanwhile;
  struct stat status {
  }, now{};
  if (!fd.valid() || files->fstat(fd.get(), &status) != 0 || !lockShared(fd.get())) return Held::no;
  if (files->stat(path.c_str(), &now) != 0 || now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
    return Held::goneMeanwhile;
  }
  directories.held.insert_or_assign(path, HeldDirectory{std::move(fd), status.st_dev, status.st_ino});
  return Held::yes;
}

// How often a directory removed before it could be held is made again.
constexpr int kMostMakings = 3;

}  // namespace

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

std::expected<std::filesystem::path, Error> userDataDirectoryOfThisUser() {
  std::optional<std::filesystem::path> directory = userDataDirectory();
  if (!directory) {
    return std::unexpected(
        Error("", "there is no data directory: neither XDG_DATA_HOME nor HOME is an absolute path", ENOENT));
  }
  // Looked at step by step (every link on the way, every directory above) once per
  // process; from then on, what stat(2) finds at the path, which is what resolving
  // every link in it leads to, is enough for a directory of this user's own to pass
  // with that one call (every store asks).
  static std::mutex mutex;
  static std::string* looked = new std::string;  // Guarded by `mutex`. Never destroyed: used until exit.
  std::lock_guard lock(mutex);
  struct stat status {};
  if (*looked == directory->native() && foundationFileSystem()->stat(directory->c_str(), &status) == 0 &&
      isOwnDirectory(status)) {
    return *directory;
  }
  std::expected<std::string, Error> own =
      resolveOwnDirectory(*directory, "the data directory " + displayed(directory->native()));
  if (!own && own.error().errorNumber() != ENOENT) return std::unexpected(own.error());
  if (own) *looked = directory->native();
  return *directory;
}

std::vector<URL> NSFileManager::URLsForDirectory(NSSearchPathDirectory, NSSearchPathDomainMask) const {
  std::expected<std::filesystem::path, Error> directory = userDataDirectoryOfThisUser();
  if (!directory) return {};
  return {URL::fileURLWithPath(directory->native())};
}

bool NSFileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const {
  if (!url.isFileURL()) return false;
  const std::string& path = url.path();
  DirectoryHolds& directories = holds();
  std::lock_guard lock(directories.mutex);
  // Held already, still the very directory that was checked and locked, and still this
  // user's own: one stat(2). Anything else is looked at afresh.
  if (auto found = directories.held.find(path); found != directories.held.end()) {
    struct stat status {};
    if (foundationFileSystem()->stat(path.c_str(), &status) == 0 && status.st_dev == found->second.device &&
        status.st_ino == found->second.inode && isOwnDirectory(status)) {
      return true;
    }
    directories.held.erase(found);
  }
  for (int making = 0; making < kMostMakings; ++making) {
    // A parent removed while it was made is made again too.
    std::expected<void, Error> made;
    if (withIntermediateDirectories) {
      made = createDirectories(*foundationFileSystem(), path);
    } else {
      foundationFileSystem()->mkdir(path.c_str(), 0700);
      if (std::expected<std::string, Error> own = resolveOwnDirectory(path, path); !own)
        made = std::unexpected(own.error());
    }
    if (!made && made.error().errorNumber() == ENOENT) continue;
    if (!made) return false;
    if (Held held = hold(directories, path); held != Held::goneMeanwhile) return held == Held::yes;
  }
  return false;
}

void waitForSweepsUntil(std::chrono::steady_clock::time_point latest) {
  latestWaitForASweep.store(latest.time_since_epoch().count());
}

bool isBeingSwept(const std::filesystem::path& directory) {
  FileDescriptor fd(foundationFileSystem()->open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::expected<void, Error> locked = system::flock(fd.get(), LOCK_SH | LOCK_NB, "");
  return !locked && locked.error().errorNumber() == EWOULDBLOCK;
}

void letGoOfHeldDirectories() {
  DirectoryHolds& directories = holds();
  std::lock_guard lock(directories.mutex);
  directories.held.clear();
}

DirectoryUse::DirectoryUse() {
  DirectoryHolds& directories = holds();
  std::lock_guard lock(directories.mutex);
  ++directories.uses;
}

DirectoryUse::~DirectoryUse() {
  DirectoryHolds& directories = holds();
  std::lock_guard lock(directories.mutex);
  if (--directories.uses == 0) directories.held.clear();
}

}  // namespace zarvo
