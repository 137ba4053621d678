#include "base/command_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system.h"

namespace zarvo {
namespace {

// Whether `fd` was closed, in which case /dev/null now stands in its place.
bool fillIfClosed(int fd) {
  if (std::expected<int, Error> flags = system::fcntl(fd, F_GETFD, 0, "");
      flags || flags.error().errorNumber() != EBADF) {
    return false;
  }
  int filled = ::open("/dev/null", O_RDWR);  // The lowest free number: `fd` itself.
  if (filled >= 0 && filled != fd) {
    ::dup2(filled, fd);
    ::close(filled);
  }
  return true;
}

// The descriptors open past 2, by /proc/self/fd; without /proc, by asking each number up
// to the descriptor limit (at most 65,536 of them).
std::vector<int> openDescriptorsPastTwo() {
  std::vector<int> open;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
      int fd = -1;
      const char* end = entry->d_name + std::strlen(entry->d_name);
      if (std::from_chars(entry->d_name, end, fd).ptr == end && fd > STDERR_FILENO && fd != own) open.push_back(fd);
    }
    ::closedir(directory);
    std::sort(open.begin(), open.end());
    return open;
  }
  rlimit limit{};
  rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 65536) : 1024;
  for (int fd = STDERR_FILENO + 1; static_cast<rlim_t>(fd) < highest; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}

// The variables of the XDG base directory rules: "All paths set in these environment
// variables must be absolute"; an empty one is as if unset.
constexpr const char* kBaseDirectories[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                            "XDG_RUNTIME_DIR"};
constexpr const char* kBaseDirectoryLists[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

// Unsets each base directory variable that is empty or relative, and keeps only the
// absolute directories of each list (unset when none is left), so that every program
// the command starts (xdg-mime, xdg-open, an opener, --exec's program) acts on the
// directories the command itself acts on, and none writes into the working directory.
void keepOnlyAbsoluteBaseDirectories() {
  for (const char* variable : kBaseDirectories) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '/') ::unsetenv(variable);
  }
  for (const char* variable : kBaseDirectoryLists) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    std::string kept;
    for (std::string_view rest = value;;) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (entry.starts_with('/')) (kept += kept.empty() ? "" : ":") += entry;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (kept.empty()) {
      ::unsetenv(variable);
    } else if (kept != value) {
      ::setenv(variable, kept.c_str(), 1);
    }
  }
}

}  // namespace

CommandStart startCommand() {
  CommandStart start;
  start.standardInputClosed = fillIfClosed(STDIN_FILENO);
  start.standardOutputClosed = fillIfClosed(STDOUT_FILENO);
  fillIfClosed(STDERR_FILENO);
  start.inheritedDescriptors = openDescriptorsPastTwo();
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
  keepOnlyAbsoluteBaseDirectories();
  return start;
}

}  // namespace zarvo
