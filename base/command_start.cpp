#include "base/command_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace zarvo {
namespace {

// Whether `fd` was closed, in which case /dev/null now stands in its place.
bool fillIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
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
  return start;
}

}  // namespace zarvo
