// How zarvo-receive shows a received share: as one line for the user, or as the JSON
// object that --json prints and --exec hands to a program; and the shares waiting in
// the share directory, as --list prints them.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "receiver/list_share_directory.h"
#include "receiver/received_share.h"

namespace zarvo {

// {"manifest":PATH,"files":[...],"text":[...],"urls":[...]}, in this order, compact,
// on one line, without a line break at its end. An error when a string cannot be JSON (a manifest
// path that is not UTF-8).
std::expected<std::string, Error> shareJSON(const ReceivedShare& share);

// "Received 2 files (1 stored copy), 1 text and 1 link: <manifest path>".
std::string shareSummary(const ReceivedShare& share);

// A line for each of `waiting`, as it was at `now`: its age in its largest whole unit
// ("40 s", "12 min", "3 h", "5 d"), the ages padded to one width, then its manifest's
// path as a shell reads it, then what it holds ("2 files, 1 text, 0 links") or why it
// cannot be received.
std::string shareListing(const std::vector<WaitingShare>& waiting, std::chrono::system_clock::time_point now);

}  // namespace zarvo
