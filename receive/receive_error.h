// `ReceiveError`: why a share was not received, and whose fault it was.
#pragma once

#include <string>
#include <utility>

#include "platform/error.h"

namespace zarvo {

class ReceiveError {
 public:
  enum class Kind {
    // The link or the manifest was refused: it is not a share that the extension
    // handed off to this user (hostile, broken, or from a newer version).
    refused,
    // Something else failed: there is no share directory to look in, or the system
    // could not read what was there.
    failed,
  };

  static ReceiveError refused(Error error) { return ReceiveError(Kind::refused, std::move(error)); }
  static ReceiveError failed(Error error) { return ReceiveError(Kind::failed, std::move(error)); }

  Kind kind() const { return kind_; }
  const Error& error() const { return error_; }
  // One line that names what was wrong.
  std::string message() const { return error_.message(); }

 private:
  ReceiveError(Kind kind, Error error) : kind_(kind), error_(std::move(error)) {}

  Kind kind_;
  Error error_;
};

}  // namespace zarvo
