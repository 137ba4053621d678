#include "share_command/share_ending.h"

#include <string.h>

#include "base/displayed.h"
#include "base/process.h"
#include "share_command/report.h"

namespace zarvo {
namespace {

nlohmann::json lostJSON(const std::vector<LostAttachment>& lost) {
  nlohmann::json entries = nlohmann::json::array();
  for (const LostAttachment& entry : lost) {
    nlohmann::json item = {{"argument", entry.argument}, {"reason", entry.reason}};
    if (entry.partialFile) item["partialFile"] = entry.partialFile->string();
    entries.push_back(std::move(item));
  }
  return entries;
}

// Names as the messages list them: "a, b, c".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What the sandbox kept the extension from: the kernel's Landlock ABI and the rights its
// ruleset handled, whether the system-call filter was in force, what the two kept out,
// and why a layer was missing.
nlohmann::json sandboxJSON(const SandboxStatus& sandbox) {
  nlohmann::json confined = nlohmann::json::array();
  for (Confinement confinement : sandbox.confined) confined.push_back(std::string(confinementName(confinement)));
  nlohmann::json handled = nlohmann::json::array();
  for (std::string_view right : sandbox.handled) handled.push_back(std::string(right));
  nlohmann::json entry = {{"abi", sandbox.abi},
                          {"handled", std::move(handled)},
                          {"systemCallFilter", sandbox.systemCallFilter},
                          {"confined", std::move(confined)}};
  if (!sandbox.reason.empty()) entry["reason"] = sandbox.reason;
  return entry;
}

// The host's report of a share, with what gave nothing and the sandbox it ran in: built
// only when something prints or writes it, since for a large share it costs as much as
// the manifest.
void addReport(Ending& ending, const CommandLine& line, const HostRecord& record,
               const std::vector<LostAttachment>& lost, const std::optional<SandboxStatus>& sandbox) {
  if (!line.json && !line.reportFile) return;
  nlohmann::json report = reportJSON(record);
  report["notShared"] = lostJSON(lost);
  if (sandbox) report["sandbox"] = sandboxJSON(*sandbox);
  std::string text = dumped(report);
  if (line.reportFile) ending.report = text;
  if (line.json) {
    ending.printed = std::move(text);
    ending.printedIs = "the report";
  }
}

// What the opener printed, shown or held back as `ShareRun` says: shown when it opened
// the link itself (the handler it ran may print what it received) or when nothing did
// (its complaint is the reason); held back when the desktop's application registry
// opened the link after it failed, where its complaints (a desktop session that is not
// there) would only alarm.
void addOpenerOutput(Ending& ending, const ShareRun& run, const CommandLine& line) {
  bool printed = false;
  for (const CapturedOutput& output : run.record.openerOutputs) printed = printed || !output.text.empty();
  if (!printed) return;
  if (run.opened && !run.record.openerOpened()) {
    std::string opener = line.opener == CommandLine().opener ? "the desktop's opener (xdg-open)"
                                                             : "the opener " + displayed(line.opener.front());
    ending.told.push_back(opener + " could not open the link; the desktop's application registry started its handler");
    return;
  }
  for (const CapturedOutput& output : run.record.openerOutputs) {
    ending.relayed += output.text;
    if (!ending.relayed.empty() && !ending.relayed.ends_with('\n')) ending.relayed += '\n';
    if (output.cut) {
      ending.relayed +=
          "[what the opener printed past " + std::to_string(kCapturedOutputLimit / 1024) + " KiB is not shown]\n";
    }
  }
}

}  // namespace

int exitStatusOf(const Faults& faults) {
  if (faults.refused) return kBadInput;
  if (faults.timedOut) return kTimedOut;
  if (faults.notHandedOff) return kNotHandedOff;
  if (faults.notWhole) return kNotWhole;
  return kHandedOff;
}

Faults Ending::faultsWhenWritten(const Written& written) const {
  Faults whenWritten = faults;
  if (written.printedAll && written.reportWritten) return whenWritten;
  switch (outputCounts) {
    case OutputCounts::asNotWhole: whenWritten.notWhole = true; break;
    case OutputCounts::asNotHandedOff: whenWritten.notHandedOff = true; break;
    case OutputCounts::no: break;
  }
  return whenWritten;
}

std::optional<std::string> Ending::unwrittenOutput(const Written& written) const {
  if (written.printedAll) return std::nullopt;
  return printedIs + " could not be written to standard output";
}

ShareOutcome outcomeOf(const Faults& faults) {
  switch (exitStatusOf(faults)) {
    case kHandedOff: return ShareOutcome::handedOff;
    case kNotWhole: return ShareOutcome::handedOffNotWhole;
    case kBadInput: return ShareOutcome::refused;
    default: return ShareOutcome::notHandedOff;
  }
}

Ending endingOfRefusal(const Error& error) {
  Ending ending;
  ending.faults.refused = true;
  ending.told.push_back(error.message());
  return ending;
}

Ending endingOfUsageError(const Error& error) {
  Ending ending;
  ending.faults.refused = true;
  ending.told.push_back(error.message() + " (see --help)");
  return ending;
}

Ending endingOfNothingToShare() {
  Ending ending = endingOfUsageError(Error("", "nothing to share"));
  ending.relayed = commandUsage();
  return ending;
}

Ending endingOfHelp(std::string text) {
  Ending ending;
  ending.printed = std::move(text);
  ending.printedIs = "what was asked for";
  ending.outputCounts = Ending::OutputCounts::asNotHandedOff;
  return ending;
}

Ending endingOfLaunchFailure(const Error& error) {
  Ending ending;
  ending.faults.notHandedOff = true;
  ending.told.push_back(error.message());
  return ending;
}

Ending endingOfSignal(const Signalled& signalled) {
  const char* name = ::sigdescr_np(signalled.signal);
  std::string told = "ended by signal " + std::to_string(signalled.signal) + " (" + (name ? name : "?") + ")";
  if (signalled.programsEnded) {
    told += "; the opener or the workspace still running was ended, so the link may have been delivered";
    if (signalled.manifest) {
      const std::string shown = displayed(*signalled.manifest);
      told += ". The manifest stays at " + shown + "; zarvo-receive --consume " + shown +
              " discards it, unless the link was received";
    }
  }
  Ending ending;
  ending.told.push_back(std::move(told));
  ending.endedBy = signalled.signal;
  return ending;
}

Ending endingOfTimeOut(const TimeOut& timeOut) {
  Ending ending;
  ending.faults.timedOut = true;
  std::string message = timeOut.what + " did not finish within " + seconds(timeOut.seconds);
  if (!timeOut.reading.empty()) message += " (still reading " + joined(timeOut.reading) + ")";
  if (!timeOut.partial.empty()) message += "; what was stored so far stays in " + joined(timeOut.partial);
  if (timeOut.programsEnded) {
    message += "; the opener or the workspace was still running and was ended, so the link may have been delivered";
  } else if (!timeOut.anythingOpened) {
    message += "; nothing was handed off";
  }
  ending.told.push_back(std::move(message));
  if (timeOut.report) {
    std::string text = dumped(*timeOut.report);
    if (timeOut.printReport) ending.printed = text;
    ending.report = std::move(text);
  }
  return ending;
}

Ending endingOfShare(const ShareRun& run, const CommandLine& line) {
  Ending ending;
  addOpenerOutput(ending, run, line);
  for (const LostAttachment& entry : run.lost) {
    std::string message = entry.argument + " gave nothing: " + entry.reason;
    if (entry.partialFile) message += "; what it stored so far stays in " + displayed(entry.partialFile->string());
    ending.told.push_back(std::move(message));
  }
  const std::string manifest = displayed(run.manifest.value_or(""));
  if (run.record.hostOpened.empty()) {
    ending.notice = "Nothing was handed off: " + run.whyNothingWasHandedOff + ".";
  } else if (!run.opened) {
    ending.notice = "Not handed off: " + run.whyNoApplicationOpened + ".";
    if (run.manifest) {
      ending.notice += " The manifest stays at " + manifest + "; zarvo-receive --consume " +
                       shellQuoted(*run.manifest) + " discards it";
    }
  } else {
    std::string what = run.counts ? describe(*run.counts) : "the share";
    ending.notice = "Handed off " + what + (run.lost.empty() ? "" : ", not all that was shared") + ": " + manifest;
  }
  addReport(ending, line, run.record, run.lost, run.sandbox);
  // A share that was handed off is summed up on standard output; one that was not is a
  // failure, told on standard error, with --json too.
  if (!run.opened) {
    ending.faults.notHandedOff = true;
    ending.told.push_back(ending.notice);
  } else {
    ending.faults.notWhole = !run.lost.empty();
    ending.outputCounts = Ending::OutputCounts::asNotWhole;
    if (!line.json) ending.printed = ending.notice + "\nLink: " + run.record.hostOpened.front() + "\n";
  }
  return ending;
}

Ending endingOfUnusableShareDirectory(const std::string& why, const CommandLine& line) {
  return endingOfShareNotBegun(why, line);
}

Ending endingOfShareNotBegun(const std::string& why, const CommandLine& line) {
  Ending ending;
  ending.faults.notHandedOff = true;
  ending.notice = "Nothing was handed off: " + why + ".";
  ending.told.push_back(ending.notice);
  // The host saw nothing: its report says so, where one was asked for.
  addReport(ending, line, HostRecord{}, {}, std::nullopt);
  return ending;
}

Ending endingOfScenario(const HostRecord& record, const CommandLine& line) {
  Ending ending;
  std::string text = dumped(reportJSON(record));
  // A scenario prints its report unless it writes it into a file.
  if (line.reportFile) {
    ending.report = std::move(text);
  } else {
    ending.printed = std::move(text);
  }
  ending.printedIs = "the report";
  ending.outputCounts = Ending::OutputCounts::asNotHandedOff;
  return ending;
}

std::string seconds(double value) {
  std::string text = std::to_string(value);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text + " s";
}

std::string dumped(const nlohmann::json& report) {
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zarvo
