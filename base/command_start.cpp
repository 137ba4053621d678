#include "base/command_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

CommandStart startCommand() {
  CommandStart start;
  start.standardInputClosed = fillIfClosed(STDIN_FILENO);
  start.standardOutputClosed = fillIfClosed(STDOUT_FILENO);
  fillIfClosed(STDERR_FILENO);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
  return start;
}

}  // namespace zarvo
