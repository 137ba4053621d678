// The command's standard streams, made safe to use whatever state it was started in.
//
// A closed standard descriptor is filled with /dev/null, so that no file the command
// opens later takes its number (and is then read as standard input, or written as
// standard output); the command remembers that it was closed. SIGPIPE and SIGXFSZ are
// ignored, so that a reader that went away or a file-size limit is an error from the
// write, which the command reports, never a death by signal; SIGCHLD gets its default
// back, so that the programs the command starts can be waited for. Programs it starts get
// the default dispositions back (platform/process.h).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zarvo {

class StandardStreams {
 public:
  // Call first thing in `main`, before any thread starts or any file is opened.
  static StandardStreams& setUp();
  static StandardStreams& get();

  bool standardInputClosed() const { return inputClosed_; }

  // From here on, output waits on a reader that stopped reading only until `deadline`
  // (and a second past it), as platform/file_io.h's `writeAllBefore` says.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Writes to standard output. False, and from then on always false, when it failed
  // (a closed or full output, a reader that went away).
  bool print(std::string_view text);
  // Whether everything printed reached standard output.
  bool printed() const { return printed_; }

  // Writes one line, "zarvo-share: " and `message`, to standard error; failures there
  // have nobody left to tell.
  void tell(std::string_view message);
  // The last message told, without "zarvo-share: " (empty when none was): the reason
  // that --notify passes on to the desktop.
  const std::string& lastTold() const { return lastTold_; }

 private:
  StandardStreams() = default;
  std::expected<void, Error> write(int fd, std::string_view text, const char* name) const;

  bool inputClosed_ = false;
  bool printed_ = true;
  std::string lastTold_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace zarvo
