// How a zarvo-share run ends, as a value: what the run found becomes the exit status,
// the lines for standard error, what goes to standard output and into the report, and
// what --notify tells, here and nowhere else; `main` writes them and leaves, once.
//
//   const Ending ending = endingOfShare(run, line);  // or of a scenario, a time-out, a refusal
//   ... `main` prints ending.printed, tells ending.told, writes ending.report ...
//   Written written{.printedAll = printed, .reportWritten = reported};
//   ... tells ending.unwrittenOutput(written), when there is one ...
//   return exitStatusOf(ending.faultsWhenWritten(written));
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "host/host_record.h"
#include "sandbox/sandbox.h"
#include "share_command/command_line.h"
#include "share_command/desktop_notification.h"
#include "share_command/share_shortfalls.h"

namespace zarvo {

// The exit statuses of zarvo-share.
enum ExitStatus { kHandedOff = 0, kNotHandedOff = 1, kBadInput = 2, kTimedOut = 3, kNotWhole = 4 };

// What went wrong in a run, each apart: several may hold at once.
struct Faults {
  bool refused = false;       // The command line or the input, found before anything was shared.
  bool timedOut = false;      // The run did not finish within --timeout.
  bool notHandedOff = false;  // Nothing was handed off (or, for a scenario, its report not written).
  bool notWhole = false;      // Handed off, but an attachment gave nothing or output could not be written.
};

// The status of a run with `faults`: the first that holds of refused (2), timed out
// (3), not handed off (1), not whole (4); 0 when none does.
int exitStatusOf(const Faults& faults);

// What the one write of an ending could write.
struct Written {
  bool printedAll = true;
  bool reportWritten = true;
};

// Everything a run leaves to be said, in the order it is said. Built once, whole, and
// not changed after: what its write could not write is told by `unwrittenOutput`.
struct Ending {
  Faults faults;
  // What the opener printed, when it is shown: for standard error as it is, first.
  std::string relayed;
  std::vector<std::string> told;      // Lines for standard error.
  std::string printed;                // For standard output; empty when nothing is printed.
  std::optional<std::string> report;  // For the --report file, when there is one.
  // What --notify tells: the sentence that sums the share up, or, when it says nothing
  // (empty), the last line told.
  std::string notice;
  // Which failure of output counts, once the ending is written: after a hand-off an
  // unwritten summary or report is a share not whole; a scenario's unwritten report is
  // its failure; at a time-out or a refusal, nothing more can go wrong.
  enum class OutputCounts { asNotWhole, asNotHandedOff, no };
  OutputCounts outputCounts = OutputCounts::no;
  // What standard output is called when it could not be written: "the summary", "the
  // report".
  std::string printedIs = "the summary";
  // The signal that ends the process once this is written, as a script expects of a
  // command told to stop; 0 when it leaves with the status of its faults.
  int endedBy = 0;

  // The faults of the ending once it is written: what could not be written counts as
  // `outputCounts` says.
  Faults faultsWhenWritten(const Written& written) const;
  // The line that tells that standard output could not be written; none when it was.
  std::optional<std::string> unwrittenOutput(const Written& written) const;
};

// How a share with `faults` ended, for --notify.
ShareOutcome outcomeOf(const Faults& faults);

// A command line that could not be read: its usage error ("... (see --help)").
Ending endingOfUsageError(const Error& error);

// A command line that shares nothing: the usage, then "nothing to share (see --help)".
Ending endingOfNothingToShare();

// --help or --version: their text printed; status 0, or 1 when it cannot be printed.
Ending endingOfHelp(std::string text);

// A command line or input refused before anything was shared.
Ending endingOfRefusal(const Error& error);

// An extension that could not be launched (its bundle, its class).
Ending endingOfLaunchFailure(const Error& error);

// A run that did not finish within --timeout. `what` names the run ("the share",
// "reading --scenario s.json"); `reading` the inputs it was still reading, `partial`
// the copies they left; `programsEnded` whether an opener or the workspace was still
// running and was ended; `report` the host's report so far, when one is wanted, and
// `printReport` whether it goes to standard output.
struct TimeOut {
  std::string what;
  double seconds = 0;
  std::vector<std::string> reading{};
  std::vector<std::string> partial{};
  bool programsEnded = false;
  bool anythingOpened = false;
  std::optional<nlohmann::json> report{};
  bool printReport = false;
};
Ending endingOfTimeOut(const TimeOut& timeOut);

// A termination signal that ends the command (termination_signals.h): by `signal`, after
// ending the opener or the workspace when `programsEnded`, in which case the link in
// `manifest`, when named, may have been delivered, and its manifest stays.
struct Signalled {
  int signal = 0;
  bool programsEnded = false;
  std::optional<std::string> manifest{};
};
Ending endingOfSignal(const Signalled& signalled);

// A share that ran to its end. Summed up, it prints the sentence --notify tells and
// then the link ("Link: zarvo://share?manifest=..."); not handed off, it tells that
// sentence, with the command that discards the manifest left behind. What the opener
// printed is shown when the opener opened the link or the share failed, and held back,
// said in one line, when the opener failed and the desktop's application registry
// opened the link.
struct ShareRun {
  HostRecord record;
  bool opened = false;                     // The host's opener or the workspace opened the link.
  std::optional<std::string> manifest{};   // The manifest the link names.
  std::optional<ManifestCounts> counts{};  // What it holds, read before the link went out.
  std::vector<LostAttachment> lost{};
  std::string whyNothingWasHandedOff{};  // When the host was given no link to open.
  std::string whyNoApplicationOpened{};  // When it was, and nothing opened it.
  SandboxStatus sandbox{};               // What the sandbox kept the extension from.
};
Ending endingOfShare(const ShareRun& run, const CommandLine& line);

// A share that could not begin: nothing was handed off, told as a share's failure
// ("Nothing was handed off: WHY."), with the host's empty report.
Ending endingOfShareNotBegun(const std::string& why, const CommandLine& line);

// A share refused at its start because its share directory cannot carry it, ended as
// `endingOfShareNotBegun` ends one.
Ending endingOfUnusableShareDirectory(const std::string& why, const CommandLine& line);

// A scenario that ran to its end; `printReport` when its report goes to standard
// output.
Ending endingOfScenario(const HostRecord& record, const CommandLine& line);

// "0.5 s", "30 s".
std::string seconds(double value);

// The report as it is printed and written: indented JSON, bytes that are not UTF-8
// replaced.
std::string dumped(const nlohmann::json& report);

}  // namespace zarvo
