// The host's one answer to the extension: a JSON object
//   {"outcome": OUTCOME, "message": TEXT}
// where OUTCOME is how the share went, as zarvo-share's exit status says it:
//   "handedOff"            handed off whole (status 0)
//   "handedOffWithLosses"  handed off, but not whole (4)
//   "notHandedOff"         written but not handed off: no application opened the link,
//                          no share directory of the user's own (1)
//   "refused"              nothing shared: the message, the caller, or zarvo-share's
//                          refusal of what it was given (2)
//   "timedOut"             zarvo-share did not finish in time (3)
//   "failed"               zarvo-share is missing, could not run, or ended otherwise
// and TEXT says, for a person, what was handed off or why nothing was: zarvo-share's
// own words for its faults. At most a few hundred KiB, well within what a browser
// takes from a host.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "base/process.h"

namespace zarvo {

struct HostAnswer {
  std::string outcome;
  std::string message;

  // Whether something was handed off (whole or not).
  bool handedOff() const { return outcome == "handedOff" || outcome == "handedOffWithLosses"; }
  std::string json() const;
};

// Nothing shared, for `error`'s reason: a refusal of the caller or the message, or a
// failure to read it.
HostAnswer refusalAnswer(const Error& error);

// What became of zarvo-share, run to share `description` ("a text and a link").
HostAnswer shareAnswer(const std::expected<ProgramEnd, Error>& end, const std::string& description);

}  // namespace zarvo
