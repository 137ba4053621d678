// `Error`: what failed and why, as one line for a person to read.
//
// The one error type outside the extension's own steps (which drop errors unread).
// `what` names the thing that failed (a path, an argument, an operation); `why` says
// what was wrong with it. An error that a system call reported keeps its errno, so a
// caller can tell "no such file" from "no space left" without parsing the text. An
// error is a failure (something that should have worked did not) unless it is a
// refusal: input turned away because it is not what it must be (a usage error, a
// hostile link, a malformed file), which callers answer differently, with a usage
// status, say.
//
//   std::expected<File, Error> file = openForReading(path);
//   if (!file) std::cerr << file.error().message() << "\n";
#pragma once

#include <string>
#include <utility>

namespace zarvo {

class Error {
 public:
  enum class Kind { failure, refusal };

  Error(std::string what, std::string why, int errorNumber = 0)
      : what_(std::move(what)), why_(std::move(why)), errorNumber_(errorNumber) {}

  // `what`, with the system's description of `errorNumber` as the reason.
  static Error fromErrno(std::string what, int errorNumber);
  // `fromErrno`, remembering the system call that failed (see system.h): the message
  // stays "what: why", so that what a command tells its user does not change.
  static Error fromSystemCall(std::string call, std::string what, int errorNumber) {
    Error error = fromErrno(std::move(what), errorNumber);
    error.call_ = std::move(call);
    return error;
  }
  // Input turned away: `what` names it, `why` says what it must be.
  static Error refusal(std::string what, std::string why) {
    Error error(std::move(what), std::move(why));
    error.kind_ = Kind::refusal;
    return error;
  }

  const std::string& what() const { return what_; }
  const std::string& why() const { return why_; }
  // The errno the system reported, or 0 when the error did not come from a system call.
  int errorNumber() const { return errorNumber_; }
  Kind kind() const { return kind_; }
  // The system call that failed ("open", "write"), or empty.
  const std::string& call() const { return call_; }
  bool isRefusal() const { return kind_ == Kind::refusal; }

  // "what: why", or just `why` when nothing is named.
  std::string message() const { return what_.empty() ? why_ : what_ + ": " + why_; }

  // The same error, as a refusal: what failed to be read is input to turn away.
  Error asRefusal() const& {
    Error error = *this;
    error.kind_ = Kind::refusal;
    return error;
  }

  // The same error, naming `what` instead.
  Error named(std::string what) const& {
    Error error = *this;
    error.what_ = std::move(what);
    return error;
  }

 private:
  std::string what_;
  std::string why_;
  int errorNumber_;
  std::string call_;
  Kind kind_ = Kind::failure;
};

}  // namespace zarvo
