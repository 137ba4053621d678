/*
 * Carries out an ending step by step, noting in `written` which outputs got through; that record
 * then shapes the last line told, the exit status and the notification. Signal checks between
 * steps let a pending signal cut off the rest.
 */
#include "share_command/ending_output.h"

#include "share_command/desktop_notification.h"
#include "share_command/standard_streams.h"
#include "share_command/termination_signals.h"

namespace zarvo {

int writeOut(const Ending& ending, Destination& destination) {
  takeTerminationSignalsAsTheyCome();
  StandardStreams& streams = StandardStreams::get();
  if (!ending.relayed.empty()) streams.relay(ending.relayed);
  for (const std::string& line : ending.told) {
    endIfSignalled();
    streams.tell(line);
  }
  endIfSignalled();
  // Nothing to print counts as printed.
  Written written{.printedAll = ending.printed.empty() || streams.print(ending.printed)};
  endIfSignalled();
  if (destination.report && ending.report) {
    std::expected<void, Error> reported =
        destination.report->write(*ending.report, destination.deadline, terminationSignalDescriptor());
    // Checked before the result is read, so a signal during the write ends the process before any
    // failure is told.
    endIfSignalled();
    if (!reported) streams.tell(destination.reportName + ": cannot be written: " + reported.error().why());
    written.reportWritten = reported.has_value();
  }
  if (std::optional<std::string> unwritten = ending.unwrittenOutput(written)) streams.tell(*unwritten);
  if (ending.endedBy != 0) endByTheSignal(ending.endedBy);
  Faults faults = ending.faultsWhenWritten(written);
  int status = exitStatusOf(faults);
  if (destination.notify) {
    endIfSignalled();
    // With any other status, or an empty notice, the notification repeats the last line told,
    // possibly the one about unwritten output.
    bool summed = (status == kHandedOff || status == kNotHandedOff) && !ending.notice.empty();
    notifyDesktop(outcomeOf(faults), summed ? ending.notice : streams.lastTold());
  }
  endIfSignalled();
  return status;
}

}  // namespace zarvo
