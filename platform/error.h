// `Error`: what failed and why, as one line for a person to read.
//
// The one error type outside the extension's own steps (which drop errors unread).
// `what` names the thing that failed (a path, an argument, an operation); `why` says
// what was wrong with it. An error that a system call reported keeps its errno, so a
// caller can tell "no such file" from "no space left" without parsing the text.
//
//   std::expected<File, Error> file = openForReading(path);
//   if (!file) std::cerr << file.error().message() << "\n";
#pragma once

#include <string>
#include <utility>

namespace zarvo {

class Error {
 public:
  Error(std::string what, std::string why, int errorNumber = 0)
      : what_(std::move(what)), why_(std::move(why)), errorNumber_(errorNumber) {}

  // `what`, with the system's description of `errorNumber` as the reason.
  static Error fromErrno(std::string what, int errorNumber);

  const std::string& what() const { return what_; }
  const std::string& why() const { return why_; }
  // The errno the system reported, or 0 when the error did not come from a system call.
  int errorNumber() const { return errorNumber_; }

  // "what: why", or just `why` when nothing is named.
  std::string message() const { return what_.empty() ? why_ : what_ + ": " + why_; }

  // The same error, naming `what` instead.
  Error named(std::string what) const& { return Error(std::move(what), why_, errorNumber_); }

 private:
  std::string what_;
  std::string why_;
  int errorNumber_;
};

}  // namespace zarvo
