// The command's standard streams, made safe to use whatever state it was started in
// (base/command_start.h, which `setUp` runs): what it prints and tells, and whether
// standard input and output were there at all.
#pragma once

#include <unistd.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace zarvo {

class StandardStreams {
 public:
  // Call first thing in `main`, before any thread starts or any file is opened.
  static StandardStreams& setUp();
  static StandardStreams& get();

  bool standardInputClosed() const { return inputClosed_; }
  // The descriptors past 2 the command was started with (base/command_start.h).
  const std::vector<int>& inheritedDescriptors() const { return inherited_; }

  // From here on, output waits on a reader that stopped reading only until `deadline`
  // (and a second past it), as io/file_io.h's `writeAllBefore` says; once output
  // to either stream has been given up so, the rest waits no more: that second is the
  // command's whole patience, not each line's.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  // From here on, a wait for a reader also ends, with what is left unwritten, once
  // `descriptor` has something to read (a signal to stop has come: termination_signals.h).
  void wakeWaitsOn(int descriptor) { wakeOn_ = descriptor; }
  // From here on, nothing waits: output is written as far as its reader takes it at once,
  // and the rest is lost. For the last lines of a process that a signal ends, which a
  // reader that stopped reading must not keep from its end.
  void stopWaiting() { waits_ = false; }

  // Writes to standard output. False, and from then on always false, when it failed
  // (a closed or full output, a reader that went away).
  bool print(std::string_view text);
  // Writes one line, "zarvo-share: " and `message`, to standard error; failures there
  // have nobody left to tell.
  void tell(std::string_view message);
  // Writes `text`, what another program printed, to standard error as it is.
  void relay(std::string_view text);
  // The last message told, without "zarvo-share: " (empty when none was): the reason
  // that --notify passes on to the desktop.
  const std::string& lastTold() const { return lastTold_; }

 private:
  StandardStreams() = default;
  std::expected<void, Error> write(int fd, std::string_view text, const char* name);

  // Non-blocking descriptions of their own of standard output and error (none for a
  // regular file), made at the start, while /proc/self/fd may still be opened.
  std::optional<FileDescriptor> output_;
  std::optional<FileDescriptor> error_;
  bool inputClosed_ = false;
  std::vector<int> inherited_;
  bool printed_ = true;
  std::string lastTold_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool givenUp_ = false;  // Output was given up on a reader that stopped reading.
  int wakeOn_ = -1;
  bool waits_ = true;
};

}  // namespace zarvo
