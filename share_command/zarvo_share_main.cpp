// zarvo-share: shares files, links and text from a Linux desktop with the Zarvo main
// application, by presenting the share extension under the substitute host; or, with
// --scenario, plays a scripted host and prints what it saw.
//
// Both ways take one path: read the input (the items, or the scenario file) and refuse
// it whole when it is bad; open the report; present the host until it is finished or
// the time-out. What the run found, or a usage error, help, nothing to share, becomes
// an `Ending` (share_ending.h), which `main` writes (standard error, standard output,
// the report, --notify's notification) and leaves with, once.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/displayed.h"
#include "base/process.h"
#include "base/utf8.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "host/scenario.h"
#include "host/substitute_host.h"
#include "io/file_io.h"
#include "platform/directory_holds.h"
#include "platform/extension_main.h"
#include "platform/foundation_file_system.h"
#include "platform/workspace.h"
#include "share_command/command_line.h"
#include "share_command/ending_output.h"
#include "share_command/file_list.h"
#include "share_command/program_runner.h"
#include "share_command/report.h"
#include "share_command/report_file.h"
#include "share_command/share_desktop.h"
#include "share_command/share_ending.h"
#include "share_command/share_plan.h"
#include "share_command/share_sandbox.h"
#include "share_command/standard_streams.h"
#include "share_command/termination_signals.h"

namespace zarvo {
namespace {

using Clock = MainQueue::Clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The largest scenario file read: scenarios are small scripts, and the manifest they
// make must stay well within what a receiver reads.
constexpr std::uint64_t kLargestScenario = std::uint64_t{64} << 20;

// The --report file, when there is one: opened before anything is shared, written once
// at the end.
using Report = std::optional<ReportFile>;

std::expected<Report, Ending> openReport(const CommandLine& line) {
  if (!line.reportFile) return Report();
  std::expected<ReportFile, Error> file = ReportFile::open(*line.reportFile);
  if (!file) return std::unexpected(endingOfRefusal(file.error().named("--report " + displayed(*line.reportFile))));
  return Report(std::move(*file));
}

// What presenting the extension needs, and what the run is called in messages.
struct Presentation {
  std::string what;  // "the share", "the scenario".
  HostScript script;
  // What the workspace answers when the script has no desktop to open links by.
  bool workspaceOpens = false;
  // What was read for the share, to say at a time-out what it was still reading.
  const std::vector<PlannedAttachment>* attachments = nullptr;
  // Whether a report is wanted at a time-out (as far as the run got), and printed.
  bool reportAtTimeOut = false;
  bool printReportAtTimeOut = false;
};

// Ends what still runs at the time-out and finds what that means for the run: which
// inputs it was still reading, what they left, whether a link may have gone out.
TimeOut timedOut(const CommandLine& line, std::string what, const HostRecord& record,
                 const std::vector<PlannedAttachment>* attachments) {
  TimeOut timeOut{.what = std::move(what), .seconds = line.timeoutSeconds};
  timeOut.programsEnded = ProgramRunner::get().endRunning() > 0;
  timeOut.anythingOpened = !record.hostOpened.empty();
  for (const PlannedAttachment& attachment : attachments ? *attachments : std::vector<PlannedAttachment>{}) {
    if (!attachment.source) continue;
    FileDataSource::Outcome outcome = attachment.source->outcome();
    if (outcome.state != FileDataSource::Outcome::State::reading) continue;
    timeOut.reading.push_back(attachment.name());
    std::error_code error;
    if (!outcome.destination.empty() && std::filesystem::exists(outcome.destination, error)) {
      timeOut.partial.push_back(displayed(outcome.destination.string()));
    }
  }
  return timeOut;
}

// Presents the extension under a host playing `presentation.script` until the host is
// finished or the deadline: the one way both a share and a scenario run. What the host
// saw, or the ending of a run that timed out or could not be launched.
std::expected<HostRecord, Ending> present(int argc, char* argv[], const CommandLine& line, Presentation presentation,
                                          Clock::time_point deadline) {
  const bool desktop = presentation.script.desktop != nullptr;
  auto host = std::make_unique<SubstituteHost>(std::move(presentation.script));
  if (std::optional<int> cannot = host->cannotDeliver()) {
    return std::unexpected(endingOfShareNotBegun(
        presentation.what + " could not begin: " +
            Error::fromSystemCall("pthread_create", "no thread could be started", *cannot).message(),
        line));
  }
  NSWorkspace::setSharedWorkspace(desktop ? host->recordingWorkspace()
                                          : host->recordingWorkspace(presentation.workspaceOpens));
  std::expected<ExtensionEnding, Error> ending =
      NSExtensionMain(argc, argv, *host, ExtensionLaunch{defaultBundleDirectory(), deadline});
  if (!ending) return std::unexpected(endingOfLaunchFailure(ending.error()));
  HostRecord record = host->takeRecord();
  if (*ending == ExtensionEnding::timedOut) {
    TimeOut timeOut = timedOut(line, presentation.what, record, presentation.attachments);
    if (presentation.reportAtTimeOut) timeOut.report = reportJSON(record);
    timeOut.printReport = presentation.printReportAtTimeOut;
    // Left to the process's end: a delivery may still be running (an opener that hangs,
    // a read that waits), and tearing the host down would wait for it.
    (void)host.release();
    return std::unexpected(endingOfTimeOut(timeOut));
  }
  return record;
}

// The scenario file's text, read as any input is: without blocking, under the deadline,
// at most kLargestScenario bytes.
std::expected<Scenario, Ending> readScenario(FileSystem& files, const CommandLine& line, Clock::time_point deadline) {
  const std::string name = "--scenario " + displayed(*line.scenarioFile);
  SourceLimits limits{.streamLimit = kLargestScenario,
                      .memory = std::make_shared<MemoryBudget>(kLargestScenario, "that a scenario file may have"),
                      .deadline = deadline};
  std::expected<std::shared_ptr<FileDataSource>, Error> source =
      FileDataSource::open(files, *line.scenarioFile, limits);
  if (!source) return std::unexpected(endingOfRefusal(Error::refusal(name, source.error().why())));
  std::expected<std::string, Error> text = (*source)->readAll();
  if (!text) {
    if (text.error().errorNumber() == ETIMEDOUT) {
      return std::unexpected(endingOfTimeOut(timedOut(line, "reading " + name, {}, nullptr)));
    }
    return std::unexpected(endingOfRefusal(Error::refusal(name, text.error().why())));
  }
  std::expected<Scenario, Error> scenario = parseScenario(*text);
  if (!scenario) return std::unexpected(endingOfRefusal(scenario.error().named(name)));
  return std::move(*scenario);
}

// The command's layer of the sandbox: confines the share as its command line asks
// (`confineAsEntitled`), in which the extension reads `selectedInputs` through the
// descriptors it holds: the ending of a run that cannot, or the status of what is in
// force. The threads start only after it (the signal watcher first:
// takeTerminationSignalsInTheMainQueue). Confined, `files` goes through the broker.
std::expected<SandboxStatus, Ending> confineTheCommand(SwitchableFileSystem& files, const CommandLine& line,
                                                       std::vector<std::filesystem::path> selectedInputs) {
  SandboxRequest request{.enforcement = line.requireSandbox ? Enforcement::required : Enforcement::bestEffort,
                         .selectedInputs = std::move(selectedInputs),
                         .inheritedDescriptors = StandardStreams::get().inheritedDescriptors(),
                         .files = &files};
  std::expected<SandboxStatus, Error> status = confineAsEntitled(request);
  if (!status) return std::unexpected(endingOfLaunchFailure(status.error()));
  return *status;
}

Ending playScenario(SwitchableFileSystem& files, int argc, char* argv[], const CommandLine& line,
                    Clock::time_point deadline, Report& report) {
  std::expected<Scenario, Ending> scenario = readScenario(files, line, deadline);
  if (!scenario) return std::move(scenario.error());
  std::expected<Report, Ending> opened = openReport(line);
  if (!opened) return std::move(opened.error());
  report = std::move(*opened);
  if (std::expected<SandboxStatus, Ending> sandbox = confineTheCommand(files, line, {}); !sandbox) {
    return std::move(sandbox.error());
  }
  takeTerminationSignalsInTheMainQueue();
  std::expected<HostRecord, Ending> record = present(argc, argv, line,
                                                     {.what = "the scenario",
                                                      .script = std::move(scenario->host),
                                                      .workspaceOpens = scenario->workspaceOpens,
                                                      .reportAtTimeOut = true,
                                                      .printReportAtTimeOut = !line.reportFile},
                                                     deadline);
  ProgramRunner::get().removeMadeDirectoriesIfEmpty();
  if (!record) return std::move(record.error());
  return endingOfScenario(*record, line);
}

// A report that would overwrite a file the share reads, before or while it reads it.
std::optional<Error> reportOverwritesTheShare(const Report& report, const CommandLine& line, const SharePlan& plan) {
  if (!report) return std::nullopt;
  for (std::size_t index = 0; index < plan.attachments.size(); ++index) {
    const PlannedAttachment& attachment = plan.attachments[index];
    struct stat status {};
    std::optional<std::string> path =
        attachment.expect == PlannedAttachment::Expect::file ? plan.payloadOf(index) : std::nullopt;
    bool same = attachment.source
                    ? report->is(attachment.source->device(), attachment.source->inode())
                    : path && ::stat(path->c_str(), &status) == 0 && report->is(status.st_dev, status.st_ino);
    if (same) return Error::refusal("--report " + displayed(*line.reportFile), "is shared by " + attachment.name());
  }
  return std::nullopt;
}

Ending share(SwitchableFileSystem& files, int argc, char* argv[], CommandLine& line, Clock::time_point deadline,
             Report& report) {
  bool standardInputClosed = StandardStreams::get().standardInputClosed();
  // The lists of --files-from become items first, so that the plan checks each path as
  // it checks a --files item.
  if (std::expected<void, Error> listed =
          readFileLists(line, {.files = &files, .standardInputClosed = standardInputClosed, .deadline = deadline});
      !listed) {
    if (listed.error().errorNumber() == ETIMEDOUT) {
      return endingOfTimeOut(timedOut(line, "reading " + listed.error().what(), {}, nullptr));
    }
    return endingOfRefusal(listed.error());
  }
  // A sweep holding the share directory is waited for, but never past the time-out.
  waitForSweepsUntil(deadline);
  // No deadline of their own: the reads run on the host's threads, and the main queue's
  // deadline ends the whole share, reads and all.
  SourceLimits limits{.streamLimit = line.streamLimit};
  // Holding a stored copy waits for a consume or a sweep deciding in its directory as a
  // creation waits for a sweep: a few seconds, never past the time-out.
  std::expected<SharePlan, Error> plan =
      planShare(line, {.files = &files,
                       .limits = limits,
                       .standardInputClosed = standardInputClosed,
                       .latestWait = std::min(deadline, Clock::now() + std::chrono::seconds(5))});
  if (!plan && Clock::now() >= deadline) return endingOfTimeOut({.what = "the share", .seconds = line.timeoutSeconds});
  if (!plan) return endingOfRefusal(plan.error());
  // An opener of the user's own that cannot run would only be found failing after the
  // manifest is written; the default one may be missing (the workspace then opens).
  if (line.opener != CommandLine().opener && !findProgram(line.opener.front())) {
    return endingOfRefusal(
        Error::refusal("--opener " + displayed(line.opener.front()),
                       "is not a program that can be run (not found, not a file, or not executable)"));
  }
  std::expected<Report, Ending> opened = openReport(line);
  if (!opened) return std::move(opened.error());
  report = std::move(*opened);
  if (std::optional<Error> overwrites = reportOverwritesTheShare(report, line, *plan))
    return endingOfRefusal(*overwrites);
  // The manifest names its stored copies, and the receiver the manifest, in JSON, which
  // carries only UTF-8: a share directory named otherwise can take no share whole.
  if (std::optional<std::filesystem::path> place = shareDirectoryPath(); place && !isValidUTF8(place->string())) {
    return endingOfUnusableShareDirectory(
        "the share directory " + displayed(place->string()) + " is not named in UTF-8, which the manifest cannot carry",
        line);
  }

  std::vector<std::filesystem::path> selectedInputs;
  for (const PlannedAttachment& attachment : plan->attachments) {
    if (attachment.source && attachment.source->reopenedPath()) {
      selectedInputs.push_back(*attachment.source->reopenedPath());
    }
  }
  std::expected<SandboxStatus, Ending> sandbox = confineTheCommand(files, line, std::move(selectedInputs));
  if (!sandbox) return std::move(sandbox.error());
  // Given up at the deadline, waiting for a sweep to let the share directory go.
  if (Clock::now() >= deadline) return endingOfTimeOut({.what = "the share", .seconds = line.timeoutSeconds});
  takeTerminationSignalsInTheMainQueue();

  // Only a report lists the extension's requests.
  plan->script.keepRequests = line.json || line.reportFile;
  auto desktop = std::make_shared<ShareDesktop>(*plan);
  plan->script.desktop = desktop;
  std::expected<HostRecord, Ending> ran = present(argc, argv, line,
                                                  {.what = "the share",
                                                   .script = std::move(plan->script),
                                                   .attachments = &plan->attachments,
                                                   .reportAtTimeOut = line.json || line.reportFile,
                                                   .printReportAtTimeOut = line.json},
                                                  deadline);
  // Once the link went out the directory holds its manifest, or the receiver has taken
  // the share from it already: either way it is in use, and left as it is.
  if (!ran || ran->hostOpened.empty()) ProgramRunner::get().removeMadeDirectoriesIfEmpty();
  if (!ran) return std::move(ran.error());

  ShareRun run{.record = std::move(*ran), .sandbox = *sandbox};
  run.opened = run.record.linkOpened();
  const std::optional<ShareDesktop::HandedOff>& handedOff =
      run.opened ? desktop->handedOff() : std::optional<ShareDesktop::HandedOff>();
  run.lost = handedOff ? handedOff->lost : lostAttachments(*plan, run.record.itemChanges, false);
  if (handedOff) run.counts = handedOff->manifest.counts;
  if (!run.record.hostOpened.empty()) {
    if (std::expected<std::string, Error> path = manifestPathOfHandOffLink(run.record.hostOpened.front())) {
      run.manifest = *path;
    }
  }
  if (run.record.hostOpened.empty()) {
    run.whyNothingWasHandedOff = whyNothingWasHandedOff(*plan, run.lost);
    // A manifest whose write failed stays as far as it got (an empty file on a full
    // disk): the extension removes no file, so the user is told which it is.
    for (const std::filesystem::path& left : filesLeftUnfinished()) {
      if (!isManifestFileName(left.filename().string())) continue;
      const std::string shown = displayed(left.string());
      run.whyNothingWasHandedOff +=
          "; what was written of its manifest stays at " + shown + ": rm " + shown + " discards it";
    }
  } else if (!run.opened) {
    run.whyNoApplicationOpened = whyNoApplicationOpened(line.opener.front(), run.record);
  }
  return endingOfShare(run, line);
}

// The ending of the run the command line asks for, whatever it is: a usage error,
// help, nothing to share, a scenario or a share. Sets where the ending goes.
Ending endingOfCommand(int argc, char* argv[], Clock::time_point started, Destination& destination) {
  StandardStreams& streams = StandardStreams::get();
  // Until the command line says otherwise, output waits for a reader no longer than the
  // default time-out (and its second): a usage error to a standard error that nobody
  // reads ends too.
  auto deadlineAfter = [started](double seconds) {
    return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  destination.deadline = deadlineAfter(CommandLine().timeoutSeconds);
  streams.setDeadline(destination.deadline);
  std::expected<CommandRequest, Error> parsed = parseCommandLine(argc, argv);
  if (!parsed || std::holds_alternative<NothingToShare>(*parsed)) {
    destination.notify = asksForNotification(argc, argv);
    return parsed ? endingOfNothingToShare() : endingOfUsageError(parsed.error());
  }
  if (auto* help = std::get_if<HelpRequest>(&*parsed)) return endingOfHelp(std::move(help->text));
  CommandLine& line = std::get<CommandLine>(*parsed);
  destination.notify = line.notify;
  if (line.reportFile) destination.reportName = "--report " + displayed(*line.reportFile);
  setOpener(line.opener);
  const Clock::time_point deadline = deadlineAfter(line.timeoutSeconds);
  destination.deadline = deadline;
  streams.setDeadline(deadline);
  // What the command reads and writes goes through one file system, and so do the
  // extension's writes (through the Foundation stand-ins): the kernel's until the sandbox
  // confines the share, the brokered one from then on. Never destroyed: after a time-out
  // the host is left running to the process's end, its reads going through it.
  static auto* files = new SwitchableFileSystem;
  setFoundationFileSystem(std::shared_ptr<FileSystem>(std::shared_ptr<FileSystem>(), files));
  try {
    return line.scenarioFile ? playScenario(*files, argc, argv, line, deadline, destination.report)
                             : share(*files, argc, argv, line, deadline, destination.report);
  } catch (const std::exception& error) {
    // Nothing is meant to throw here; memory running out (a tight ulimit -v) can.
    return endingOfLaunchFailure(Error("", std::string("the share failed: ") + error.what()));
  }
}

}  // namespace
}  // namespace zarvo

int main(int argc, char* argv[]) {
  using namespace zarvo;
  const Clock::time_point started = Clock::now();
  StandardStreams::setUp();
  int status = kNotHandedOff;
  bool tearDown = false;
  {
    Destination destination;
    const Ending ending = endingOfCommand(argc, argv, started, destination);
    status = writeOut(ending, destination);
    tearDown = kSanitized && !ending.faults.timedOut;
  }
  // The process ends here: the kernel takes back the run's memory at once, where
  // destructors would free it object by object, and after a time-out a delivery may
  // still be running. Builds that look for leaks and races tear down as usual after a
  // run that finished, so that the sanitizers see every object go.
  if (tearDown) std::exit(status);
  std::_Exit(status);
}
