/*
 * Sends what the command prints, tells and relays through one private `write`, which uses plain
 * `writeAll` until a deadline is set or waiting is stopped, and `writeAllBefore` from then on.
 * `setUp` fills the single static object that `get` hands out, so it has to run first. Both
 * streams share the deadline and the given-up flag.
 */
#include "share_command/standard_streams.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "base/command_start.h"
#include "io/file_io.h"

namespace zarvo {
namespace {

StandardStreams* instance = nullptr;

}  // namespace

StandardStreams& StandardStreams::setUp() {
  static StandardStreams streams;
  CommandStart start = startCommand();
  streams.inputClosed_ = start.standardInputClosed;
  streams.printed_ = !start.standardOutputClosed;
  streams.inherited_ = std::move(start.inheritedDescriptors);
  // Opened after `startCommand` has listed the inherited descriptors, so these two are not among
  // them.
  streams.output_ = nonBlockingDescriptionOf(FileSystem::kernel(), STDOUT_FILENO);
  streams.error_ = nonBlockingDescriptionOf(FileSystem::kernel(), STDERR_FILENO);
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
  // Kept even when the write failed.
  lastTold_ = message;
}

void StandardStreams::relay(std::string_view text) { (void)write(STDERR_FILENO, text, "standard error"); }

std::expected<void, Error> StandardStreams::write(int fd, std::string_view text, const char* name) {
  using Clock = std::chrono::steady_clock;
  // Past this line, a true `waits_` means `deadline_` is set, which the dereference below relies
  // on.
  if (!deadline_ && waits_) return writeAll(FileSystem::kernel(), fd, text, name);
  const std::optional<FileDescriptor>& own = fd == STDOUT_FILENO ? output_ : error_;
  // Not waiting is a wait that is over already, with no patience past it.
  std::expected<void, Error> written =
      writeAllBefore(FileSystem::kernel(), fd, text, name, waits_ ? *deadline_ : Clock::now(), own ? own->get() : -1,
                     givenUp_ || !waits_ ? Clock::duration::zero() : kPatienceAfterDeadline, wakeOn_);
  // A time-out on standard output also takes the extra patience from standard error; other errors
  // leave it.
  if (!written && written.error().errorNumber() == ETIMEDOUT) givenUp_ = true;
  return written;
}

}  // namespace zarvo
