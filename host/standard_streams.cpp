#include "host/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"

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

StandardStreams* instance = nullptr;

}  // namespace

StandardStreams& StandardStreams::setUp() {
  static StandardStreams streams;
  streams.inputClosed_ = fillIfClosed(STDIN_FILENO);
  streams.printed_ = !fillIfClosed(STDOUT_FILENO);
  fillIfClosed(STDERR_FILENO);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Inherited as ignored, SIGCHLD would have the kernel reap every program the command
  // starts, so that waiting for one could never tell how it ended.
  ::signal(SIGCHLD, SIG_DFL);
  instance = &streams;
  return streams;
}

StandardStreams& StandardStreams::get() { return *instance; }

bool StandardStreams::print(std::string_view text) {
  if (!printed_) return false;
  printed_ = write(STDOUT_FILENO, text, "standard output").has_value();
  return printed_;
}

void StandardStreams::tell(std::string_view message) {
  std::string line = "zarvo-share: ";
  line += message;
  line += '\n';
  (void)write(STDERR_FILENO, line, "standard error");
  lastTold_ = message;
}

std::expected<void, Error> StandardStreams::write(int fd, std::string_view text, const char* name) const {
  return deadline_ ? writeAllBefore(fd, text, name, *deadline_) : writeAll(fd, text, name);
}

}  // namespace zarvo
