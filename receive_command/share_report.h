// How zarvo-receive shows a received share: as one line for the user, or as the JSON
// object that --json prints and --exec hands to a program.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "receiver/received_share.h"

namespace zarvo {

// {"manifest":PATH,"files":[...],"text":[...],"urls":[...]}, in this order, compact,
// on one line, without a line break at its end. An error when a string cannot be JSON (a manifest
// path that is not UTF-8).
std::expected<std::string, Error> shareJSON(const ReceivedShare& share);

// "Received 2 files (1 stored copy), 1 text and 1 link: <manifest path>".
std::string shareSummary(const ReceivedShare& share);

}  // namespace zarvo
