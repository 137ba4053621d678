// zarvo-share: shares files, links and text from a Linux desktop with the Zarvo main
// application, by presenting the share extension under the substitute host; or, with
// --scenario, plays a scripted host and prints what it saw.
#include <sys/stat.h>

#include <chrono>
#include <utility>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "handoff/hand_off_link.h"
#include "handoff/manifest.h"
#include "handoff/share_files.h"
#include "host/command_line.h"
#include "host/desktop_notification.h"
#include "host/report.h"
#include "host/report_file.h"
#include "host/scenario.h"
#include "host/share_outcome.h"
#include "host/share_plan.h"
#include "host/standard_streams.h"
#include "host/substitute_host.h"
#include "platform/displayed.h"
#include "platform/extension_main.h"
#include "platform/file_manager.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace zarvo {
namespace {

// The exit statuses. When several apply, the one listed first wins.
enum ExitStatus { kHandedOff = 0, kNotHandedOff = 1, kBadInput = 2, kTimedOut = 3, kNotWhole = 4 };

using Clock = MainQueue::Clock;

// The sentence that sums up a share that ran, printed unless --json says otherwise:
// what --notify tells the desktop when the share was handed off, or was not.
std::string summary;

ShareOutcome outcomeOfExitStatus(int status) {
  switch (status) {
    case kHandedOff:
      return ShareOutcome::handedOff;
    case kNotWhole:
      return ShareOutcome::handedOffNotWhole;
    case kBadInput:
      return ShareOutcome::refused;
    default:
      return ShareOutcome::notHandedOff;
  }
}

// The command's one way out once its command line is read: when --notify asks, tells
// the desktop how the share ended, with the summary or, for a share that failed on the
// way, the last message told on standard error.
int finish(const CommandLine& line, int status) {
  static bool told = false;  // Once: a share that ends in `leave` has told already.
  if (!line.notify || std::exchange(told, true)) return status;
  bool summed = (status == kHandedOff || status == kNotHandedOff) && !summary.empty();
  notifyDesktop(outcomeOfExitStatus(status), summed ? summary : StandardStreams::get().lastTold());
  return status;
}

// The largest scenario file read: scenarios are small scripts, and the manifest they
// make must stay well within what a receiver reads.
constexpr std::uint64_t kLargestScenario = std::uint64_t{64} << 20;

int usageError(const Error& error) {
  StandardStreams::get().tell(error.message());
  return kBadInput;
}

// "2 files, 1 text and 1 link".
std::string describe(const ManifestCounts& counts) {
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(counts.files, "file", "files") + ", " + count(counts.texts, "text", "texts") + " and " +
         count(counts.links, "link", "links");
}

// Presents the extension under `host` with the desktop's workspace standing in as
// `workspaceOpen` says, and runs it until it is finished or `deadline`.
ExtensionMainResult present(int argc, char* argv[], SubstituteHost& host, std::function<bool(const URL&)> workspaceOpen,
                            Clock::time_point deadline) {
  NSWorkspace::setSharedWorkspace(host.recordingWorkspace(std::move(workspaceOpen)));
  ExtensionLaunch launch{defaultBundleDirectory(), deadline};
  return NSExtensionMain(argc, argv, host, launch);
}

// Leaves without tearing the host down: after a time-out a delivery may still be
// running (an opener that hangs, a read that waits), and the host's teardown would
// wait for it.
[[noreturn]] void exitNow(int status) { std::_Exit(status); }

// The end of a share that is over and told: the process ends here, and the kernel takes
// back the share's memory at once, where the host's and the plan's destructors would
// free it object by object (a tenth of a share of 100,000 attachments). Builds that
// look for leaks and races tear down as usual, so that the sanitizers see every object
// go.
int leave(const CommandLine& line, int status) {
  status = finish(line, status);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  exitNow(status);
#endif
  return status;
}

// "0.5 s", "30 s".
std::string seconds(double value) {
  std::string text = std::to_string(value);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text + " s";
}

// Ends what is still running at the time-out and says what that means for the share:
// which inputs it was still reading, and whether a link may have gone out.
[[noreturn]] void timedOut(const std::string& what, const CommandLine& line, const HostRecord& record,
                           const std::vector<PlannedAttachment>& attachments = {}) {
  std::size_t ended = endRunningPrograms();
  std::string message = what + " did not finish within " + seconds(line.timeoutSeconds);
  std::string reading;
  for (const PlannedAttachment& attachment : attachments) {
    if (attachment.source && attachment.source->outcome().state == FileDataSource::Outcome::State::reading) {
      reading += (reading.empty() ? "" : ", ") + attachment.name();
    }
  }
  if (!reading.empty()) message += " (still reading " + reading + ")";
  if (ended > 0) {
    message += "; the opener or the workspace was still running and was ended, so the link may have been delivered";
  } else if (record.hostOpened.empty()) {
    message += "; nothing was handed off";
  }
  StandardStreams::get().tell(message);
  exitNow(finish(line, kTimedOut));
}

std::expected<std::optional<ReportFile>, Error> openReport(const CommandLine& line) {
  if (!line.reportFile) return std::optional<ReportFile>();
  std::expected<ReportFile, Error> report = ReportFile::open(*line.reportFile);
  if (!report) return std::unexpected(report.error().named("--report " + displayed(*line.reportFile)));
  return std::optional<ReportFile>(std::move(*report));
}

// Writes the report where --report says; false, having said why, when it could not.
bool writeReport(std::optional<ReportFile>& file, const CommandLine& line, const nlohmann::json& report) {
  if (!file) return true;
  std::expected<void, Error> written = file->write(report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!written) {
    StandardStreams::get().tell("--report " + displayed(*line.reportFile) + ": cannot be written: " + written.error().why());
  }
  return written.has_value();
}

bool printReport(const nlohmann::json& report) {
  return StandardStreams::get().print(report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

int playScenario(int argc, char* argv[], const CommandLine& line, Clock::time_point deadline) {
  const std::string name = "--scenario " + displayed(*line.scenarioFile);
  SourceLimits limits{.streamLimit = kLargestScenario,
                      .memory = std::make_shared<MemoryBudget>(kLargestScenario, "that a scenario file may have"),
                      .deadline = deadline};
  std::expected<std::shared_ptr<FileDataSource>, Error> source = FileDataSource::open(*line.scenarioFile, limits);
  if (!source) return usageError(Error(name, source.error().why()));
  std::expected<std::string, Error> text = (*source)->readAll();
  if (!text) {
    if (text.error().errorNumber() == ETIMEDOUT) timedOut("reading " + name, line, {});
    return usageError(Error(name, text.error().why()));
  }
  std::variant<Scenario, ScenarioError> parsed = parseScenario(*text);
  if (auto* error = std::get_if<ScenarioError>(&parsed)) return usageError(Error(name, error->message));
  const Scenario& scenario = std::get<Scenario>(parsed);
  std::expected<std::optional<ReportFile>, Error> reportFile = openReport(line);
  if (!reportFile) return usageError(reportFile.error());

  bool workspaceOpens = scenario.workspaceOpens;
  SubstituteHost host(std::move(std::get<Scenario>(parsed).host));
  ExtensionMainResult result =
      present(argc, argv, host, [workspaceOpens](const URL&) { return workspaceOpens; }, deadline);
  if (result.status == ExtensionMainResult::Status::launchFailed) {
    StandardStreams::get().tell(result.error);
    return kNotHandedOff;
  }
  const HostRecord record = host.record();
  nlohmann::json report = reportJSON(record);
  bool reported = writeReport(*reportFile, line, report);
  if (!line.reportFile) reported = printReport(report) && reported;
  if (result.status == ExtensionMainResult::Status::timedOut) timedOut("the scenario", line, record);
  return reported ? kHandedOff : kNotHandedOff;
}

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see: the share directory, looked at after the run.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost) {
  if (plan.attachments.empty() && !plan.contentText) return "there was nothing to share";
  if (!lost.empty() && lost.size() == plan.attachments.size() && !plan.contentText) {
    return "no attachment gave anything";
  }
  std::vector<URL> dataHomes = NSFileManager::defaultManager().URLsForDirectory(
      NSSearchPathDirectory::NSApplicationSupportDirectory, NSSearchPathDomainMask::NSUserDomainMask);
  if (dataHomes.empty()) return "there is no data directory: neither XDG_DATA_HOME nor HOME is an absolute path";
  std::string directory = dataHomes.front().appendingPathComponent(kShareDirectoryName).path();
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    return "the share directory " + displayed(directory) + " is not a directory";
  }
  return "the share directory " + displayed(directory) + " could not be made or written";
}

nlohmann::json lostJSON(const std::vector<LostAttachment>& lost) {
  nlohmann::json entries = nlohmann::json::array();
  for (const LostAttachment& entry : lost) {
    nlohmann::json item = {{"argument", entry.argument}, {"reason", entry.reason}};
    if (entry.partialFile) item["partialFile"] = entry.partialFile->string();
    entries.push_back(std::move(item));
  }
  return entries;
}

int share(int argc, char* argv[], const CommandLine& line, Clock::time_point deadline) {
  StandardStreams& streams = StandardStreams::get();
  // No deadline of their own: the reads run on the host's threads, and the main queue's
  // deadline ends the whole share, reads and all.
  SourceLimits limits{.streamLimit = line.streamLimit};
  std::expected<SharePlan, Error> plan =
      planShare(line, {.limits = limits, .standardInputClosed = streams.standardInputClosed()});
  if (!plan) return usageError(plan.error());
  std::expected<std::optional<ReportFile>, Error> reportFile = openReport(line);
  if (!reportFile) return usageError(reportFile.error());
  if (*reportFile) {
    // The report would overwrite a shared file before (or while) it is read.
    for (const PlannedAttachment& attachment : plan->attachments) {
      struct stat status {};
      bool same = attachment.source ? (*reportFile)->is(attachment.source->device(), attachment.source->inode())
                                    : attachment.expect == PlannedAttachment::Expect::file &&
                                          ::stat(attachment.payload.c_str(), &status) == 0 &&
                                          (*reportFile)->is(status.st_dev, status.st_ino);
      if (same) return usageError(Error("--report " + displayed(*line.reportFile), "is shared by " + attachment.name()));
    }
  }

  // The host opens the link with the opener; the workspace, asked only when that
  // fails, is the desktop's application registry: two ways to the handler.
  auto desktop = std::make_shared<CommandWorkspace>();
  SubstituteHost host(std::move(plan->script));
  ExtensionMainResult result =
      present(argc, argv, host, [desktop](const URL& url) { return desktop->openURL(url); }, deadline);
  if (result.status == ExtensionMainResult::Status::launchFailed) {
    streams.tell(result.error);
    return kNotHandedOff;
  }
  const HostRecord record = host.record();
  // Built only when something prints it: for a large share it costs as much as the
  // manifest.
  const bool reportWanted = line.json || line.reportFile;
  if (result.status == ExtensionMainResult::Status::timedOut) {
    if (reportWanted) {
      nlohmann::json report = reportJSON(record);
      writeReport(*reportFile, line, report);
      if (line.json) printReport(report);
    }
    timedOut("the share", line, record, plan->attachments);
  }

  bool opened = false;
  for (bool answer : record.hostAnswers) opened = opened || answer;
  for (bool answer : record.workspaceAnswers) opened = opened || answer;
  std::optional<std::string> manifest;
  if (!record.hostOpened.empty()) {
    if (std::expected<std::string, Error> path = manifestPathOfHandOffLink(record.hostOpened.front())) manifest = *path;
  }
  // What reached the manifest, read back: a count, unless something may be missing.
  std::optional<HandedOffManifest> handedOff;
  if (opened && manifest) {
    std::expected<ManifestCounts, Error> counts = countManifestMembers(*manifest);
    handedOff = HandedOffManifest{*manifest, counts ? std::optional(*counts) : std::nullopt};
  }
  std::vector<LostAttachment> lost = lostAttachments(*plan, handedOff);
  nlohmann::json report;
  if (reportWanted) {
    report = reportJSON(record);
    report["notShared"] = lostJSON(lost);
  }

  for (const LostAttachment& entry : lost) {
    std::string message = entry.argument + " gave nothing: " + entry.reason;
    if (entry.partialFile) message += "; what it stored so far stays in " + displayed(entry.partialFile->string());
    streams.tell(message);
  }
  if (record.hostOpened.empty()) {
    summary = "Nothing was handed off: " + whyNothingWasHandedOff(*plan, lost) + ".";
  } else if (!opened) {
    summary = "Not handed off: no application opened " + record.hostOpened.front() +
              " (is a zarvo: URL handler registered?). The manifest stays at " + displayed(manifest.value_or(""));
  } else {
    std::string what = handedOff && handedOff->counts ? describe(*handedOff->counts) : "the share";
    summary = "Handed off " + what + (lost.empty() ? "" : ", not all that was shared") + ": " +
              displayed(manifest.value_or(""));
  }
  bool printed = line.json ? printReport(report) : streams.print(summary + "\n");
  bool reported = writeReport(*reportFile, line, report);
  int status = kHandedOff;
  if (!opened) {
    status = kNotHandedOff;
  } else if (!lost.empty()) {
    status = kNotWhole;
  } else if (!printed || !reported) {
    if (!printed) streams.tell("the summary could not be written to standard output");
    status = kNotWhole;
  }
  return leave(line, status);
}

}  // namespace
}  // namespace zarvo

int main(int argc, char* argv[]) {
  using namespace zarvo;
  const Clock::time_point started = Clock::now();
  StandardStreams& streams = StandardStreams::setUp();
  std::variant<CommandLine, HelpRequest, UsageError> parsed = parseCommandLine(argc, argv);
  if (auto* help = std::get_if<HelpRequest>(&parsed)) return streams.print(help->text) ? kHandedOff : kNotHandedOff;
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    streams.tell(error->message + " (see --help)");
    return kBadInput;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  const Clock::time_point deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.timeoutSeconds));
  int status = kNotHandedOff;
  try {
    status = line.scenarioFile ? playScenario(argc, argv, line, deadline) : share(argc, argv, line, deadline);
  } catch (const std::exception& error) {
    // Nothing is meant to throw here; memory running out (a tight ulimit -v) can.
    streams.tell(std::string("the share failed: ") + error.what());
  }
  return finish(line, status);
}
