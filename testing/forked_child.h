// Runs a piece of a test in a forked child and brings back what it reports: for what
// changes a process for good (a sandbox, a seccomp filter) or must not happen in the
// test process. An assertion in the child would never reach the test, so the child
// reports in words through a pipe and the test asserts on them. The child leaves with
// _exit, running none of the test process's destructors or exit handlers.
// Header-only, without GoogleTest.
//
// Fork only while the test process has one thread (a lock another thread holds stays
// held in the child).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

namespace zarvo::testing {

struct ChildReport {
  std::string text;     // What the child's body returned.
  int exitStatus = -1;  // 0 when the body returned, 1 when it threw; -1 when a signal ended it.
  int signal = 0;
};

// Runs `body` (std::string()) in a forked child and waits for it. Throws
// std::system_error when no child can be made.
template <typename Body>
ChildReport runInForkedChild(Body body) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (child == 0) {
    ::close(pipe[0]);
    int status = 0;
    std::string text;
    try {
      text = body();
    } catch (const std::exception& exception) {
      text = std::string("the child threw: ") + exception.what();
      status = 1;
    }
    for (std::size_t written = 0; written < text.size();) {
      ssize_t part = ::write(pipe[1], text.data() + written, text.size() - written);
      if (part < 0 && errno == EINTR) continue;
      if (part <= 0) break;
      written += static_cast<std::size_t>(part);
    }
    ::_exit(status);
  }
  ::close(pipe[1]);
  ChildReport report;
  char buffer[4096];
  for (;;) {
    ssize_t part = ::read(pipe[0], buffer, sizeof buffer);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    report.text.append(buffer, static_cast<std::size_t>(part));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) report.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
  return report;
}

}  // namespace zarvo::testing
