// Where an `Ending` (share_ending.h) goes, and the one write of it: standard error, then
// standard output, the --report file and --notify's notification, once. Every way
// zarvo-share ends, a termination signal's included, leaves through `writeOut`.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "share_command/report_file.h"
#include "share_command/share_ending.h"

namespace zarvo {

// Where an ending goes besides standard error and output, and until when it may wait
// for a reader. An ending by a signal goes nowhere else: a default one.
struct Destination {
  std::optional<ReportFile> report;
  std::string reportName;  // "--report NAME".
  bool notify = false;
  std::chrono::steady_clock::time_point deadline;
};

// Main thread: writes `ending` out, once: what it tells, prints and reports, what of that
// could not be written, and --notify's notification. The status to leave with; an
// ending by a signal ends the process by it instead, once written. A termination signal
// that comes meanwhile (once takeTerminationSignalsAsTheyCome has run, which this runs
// first) is taken between two steps and in any wait for a reader, and ends the process
// with its own ending in place of the rest.
int writeOut(const Ending& ending, Destination& destination);

}  // namespace zarvo
