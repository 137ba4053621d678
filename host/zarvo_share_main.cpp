// zarvo-share: shares files, links and text from a Linux desktop with the Zarvo main
// application, by presenting the share extension under the substitute host; or, with
// --scenario, plays a scripted host and prints what it saw.
//
// Both ways take one path: read the input (the items, or the scenario file) and refuse
// it whole when it is bad; open the report; present the host until it is finished or
// the time-out; then tell what happened, once, in the exit status, on standard output
// and standard error, in the report and, with --notify, on the desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "handoff/hand_off_link.h"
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
#include "host/termination_signals.h"
#include "platform/displayed.h"
#include "platform/extension_main.h"
#include "platform/file_io.h"
#include "platform/file_manager.h"
#include "platform/own_directory.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "platform/workspace.h"

namespace zarvo {
namespace {

// The exit statuses. When several apply, the one listed first wins.
enum ExitStatus { kHandedOff = 0, kNotHandedOff = 1, kBadInput = 2, kTimedOut = 3, kNotWhole = 4 };

using Clock = MainQueue::Clock;

// The largest scenario file read: scenarios are small scripts, and the manifest they
// make must stay well within what a receiver reads.
constexpr std::uint64_t kLargestScenario = std::uint64_t{64} << 20;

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
// way, the last message told on standard error. Once, whichever way the command leaves.
int finish(const CommandLine& line, int status) {
  static bool told = false;
  if (!line.notify || std::exchange(told, true)) return status;
  bool summed = (status == kHandedOff || status == kNotHandedOff) && !summary.empty();
  notifyDesktop(outcomeOfExitStatus(status), summed ? summary : StandardStreams::get().lastTold());
  return status;
}

// Leaves without tearing the host down: after a time-out a delivery may still be
// running (an opener that hangs, a read that waits), and the host's teardown would
// wait for it.
[[noreturn]] void exitNow(int status) { std::_Exit(status); }

// The end of a command whose run is over and told: the process ends here, and the
// kernel takes back the run's memory at once, where the host's and the plan's
// destructors would free it object by object (a tenth of a share of 100,000
// attachments). Builds that look for leaks and races tear down as usual, so that the
// sanitizers see every object go.
int leave(const CommandLine& line, int status) {
  status = finish(line, status);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  exitNow(status);
#endif
  return status;
}

int refused(const Error& error) {
  StandardStreams::get().tell(error.message());
  return kBadInput;
}

// "0.5 s", "30 s".
std::string seconds(double value) {
  std::string text = std::to_string(value);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text + " s";
}

// "2 files, 1 text and 1 link".
std::string describe(const ManifestCounts& counts) {
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(counts.files, "file", "files") + ", " + count(counts.texts, "text", "texts") + " and " +
         count(counts.links, "link", "links");
}

std::string dumped(const nlohmann::json& report) {
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The report as --report and --json want it: written into the file, printed, both or
// neither. False, having said why, when either could not be written.
class Reporting {
 public:
  static std::expected<Reporting, Error> open(const CommandLine& line, Clock::time_point deadline) {
    Reporting reporting(line, deadline);
    if (!line.reportFile) return reporting;
    std::expected<ReportFile, Error> file = ReportFile::open(*line.reportFile);
    if (!file) return std::unexpected(file.error().named(reporting.fileName()));
    reporting.file_.emplace(std::move(*file));
    return reporting;
  }

  const std::optional<ReportFile>& file() const { return file_; }
  // Whether anything will be written: the report is built only then.
  bool wanted(bool printed) const { return file_ || printed; }

  // Writes the report into the file, if there is one; false, having said why, when it
  // cannot be written.
  bool writeFile(const nlohmann::json& report) {
    if (!file_) return true;
    std::expected<void, Error> done = file_->write(dumped(report), deadline_);
    if (!done) StandardStreams::get().tell(fileName() + ": cannot be written: " + done.error().why());
    return done.has_value();
  }

  // Writes the report into the file and, when `print`, onto standard output; false when
  // either could not be written.
  bool write(const nlohmann::json& report, bool print) {
    bool written = writeFile(report);
    if (print) written = StandardStreams::get().print(dumped(report)) && written;
    return written;
  }

 private:
  Reporting(const CommandLine& line, Clock::time_point deadline) : line_(&line), deadline_(deadline) {}
  std::string fileName() const { return "--report " + displayed(*line_->reportFile); }

  const CommandLine* line_;
  Clock::time_point deadline_;
  std::optional<ReportFile> file_;
};

// What presenting the extension needs, and what the run is called in messages.
struct Presentation {
  std::string what;  // "the share", "the scenario".
  HostScript script;
  std::function<bool(const URL&)> workspaceOpen;
  // What was read for the share, to say at a time-out what it was still reading.
  const std::vector<PlannedAttachment>* attachments = nullptr;
  // The report to write at a time-out, as far as the run got.
  std::function<nlohmann::json(const HostRecord&)> reportAtTimeOut;
  bool printReportAtTimeOut = false;
};

// Ends what is still running at the time-out and says what that means for the run:
// which inputs it was still reading, and whether a link may have gone out.
[[noreturn]] void timedOut(const CommandLine& line, const std::string& what, const HostRecord& record,
                           const std::vector<PlannedAttachment>* attachments) {
  std::size_t ended = endRunningPrograms();
  std::string message = what + " did not finish within " + seconds(line.timeoutSeconds);
  std::string reading;
  std::string partial;
  for (const PlannedAttachment& attachment : attachments ? *attachments : std::vector<PlannedAttachment>{}) {
    if (!attachment.source) continue;
    FileDataSource::Outcome outcome = attachment.source->outcome();
    if (outcome.state != FileDataSource::Outcome::State::reading) continue;
    reading += (reading.empty() ? "" : ", ") + attachment.name();
    std::error_code error;
    if (!outcome.destination.empty() && std::filesystem::exists(outcome.destination, error)) {
      partial += (partial.empty() ? "" : ", ") + displayed(outcome.destination.string());
    }
  }
  if (!reading.empty()) message += " (still reading " + reading + ")";
  if (!partial.empty()) message += "; what was stored so far stays in " + partial;
  if (ended > 0) {
    message += "; the opener or the workspace was still running and was ended, so the link may have been delivered";
  } else if (record.hostOpened.empty()) {
    message += "; nothing was handed off";
  }
  StandardStreams::get().tell(message);
  exitNow(finish(line, kTimedOut));
}

// Presents the extension under a host playing `presentation.script` until the host is
// finished or the deadline: the one way both a share and a scenario run. At the
// time-out it writes what report there is, ends what still runs and the process (3); a
// launch that fails is told and is 1.
std::expected<HostRecord, int> present(int argc, char* argv[], const CommandLine& line, Presentation presentation,
                                       Reporting& reporting, Clock::time_point deadline) {
  SubstituteHost host(std::move(presentation.script));
  NSWorkspace::setSharedWorkspace(host.recordingWorkspace(std::move(presentation.workspaceOpen)));
  std::expected<ExtensionEnding, Error> ending =
      NSExtensionMain(argc, argv, host, ExtensionLaunch{defaultBundleDirectory(), deadline});
  if (!ending) {
    StandardStreams::get().tell(ending.error().message());
    return std::unexpected(kNotHandedOff);
  }
  HostRecord record = host.record();
  if (*ending == ExtensionEnding::timedOut) {
    if (reporting.wanted(presentation.printReportAtTimeOut)) {
      reporting.write(presentation.reportAtTimeOut(record), presentation.printReportAtTimeOut);
    }
    timedOut(line, presentation.what, record, presentation.attachments);
  }
  return record;
}

// The scenario file's text, read as any input is: without blocking, under the deadline,
// at most kLargestScenario bytes.
std::expected<Scenario, Error> readScenario(const CommandLine& line, Clock::time_point deadline) {
  const std::string name = "--scenario " + displayed(*line.scenarioFile);
  SourceLimits limits{.streamLimit = kLargestScenario,
                      .memory = std::make_shared<MemoryBudget>(kLargestScenario, "that a scenario file may have"),
                      .deadline = deadline};
  std::expected<std::shared_ptr<FileDataSource>, Error> source = FileDataSource::open(*line.scenarioFile, limits);
  if (!source) return std::unexpected(Error::refusal(name, source.error().why()));
  std::expected<std::string, Error> text = (*source)->readAll();
  if (!text) {
    if (text.error().errorNumber() == ETIMEDOUT) timedOut(line, "reading " + name, {}, nullptr);
    return std::unexpected(Error::refusal(name, text.error().why()));
  }
  std::expected<Scenario, Error> scenario = parseScenario(*text);
  if (!scenario) return std::unexpected(scenario.error().named(name));
  return scenario;
}

int playScenario(int argc, char* argv[], const CommandLine& line, Clock::time_point deadline) {
  std::expected<Scenario, Error> scenario = readScenario(line, deadline);
  if (!scenario) return refused(scenario.error());
  std::expected<Reporting, Error> reporting = Reporting::open(line, deadline);
  if (!reporting) return refused(reporting.error());
  // A scenario prints its report unless it writes it into a file.
  const bool print = !line.reportFile;
  bool workspaceOpens = scenario->workspaceOpens;
  std::expected<HostRecord, int> record =
      present(argc, argv, line,
              {.what = "the scenario",
               .script = std::move(scenario->host),
               .workspaceOpen = [workspaceOpens](const URL&) { return workspaceOpens; },
               .reportAtTimeOut = [](const HostRecord& record) { return reportJSON(record); },
               .printReportAtTimeOut = print},
              *reporting, deadline);
  if (!record) return record.error();
  return leave(line, reporting->write(reportJSON(*record), print) ? kHandedOff : kNotHandedOff);
}

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see: the data directory and the share directory, looked at after the run with the
// checks the file manager makes, so that the reason told is the one that stopped it.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost) {
  if (plan.attachments.empty() && !plan.contentText) return "there was nothing to share";
  if (!lost.empty() && lost.size() == plan.attachments.size() && !plan.contentText) {
    return "no attachment gave anything";
  }
  std::expected<std::filesystem::path, Error> dataHome = userDataDirectoryOfThisUser();
  if (!dataHome) return dataHome.error().message();
  std::filesystem::path directory = *dataHome / kShareDirectoryName;
  std::string named = "the share directory " + displayed(directory.string());
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) {
    if (errno != ENOENT) return named + " cannot be reached: " + Error::fromErrno("", errno).why();
    std::expected<void, Error> makeable = checkDirectoriesCanBeMade(directory);
    if (makeable) return named + " could not be made";
    // The kernel's reason first, then where it stood in the way; the rule's own reason
    // reads as a sentence about the directory it names.
    const Error& why = makeable.error();
    if (why.errorNumber() == EPERM) return named + " could not be made: " + why.message();
    return named + " could not be made: " + why.why() + " (" + why.what() + ")";
  }
  if (std::expected<std::string, Error> own = resolveOwnDirectory(directory, named); !own) return own.error().message();
  std::expected<void, Error> writable = checkFileCanBeWritten(directory);
  return named + " could not be written" + (writable ? "" : ": " + writable.error().why());
}

// Why neither the opener nor the desktop's application registry opened the link: the
// registry knows no handler of zarvo: links, or it knows one, which the opener ran and
// which failed, and which the registry could not start either.
std::string whyNoApplicationOpened(const CommandLine& line, const HostRecord& record, const CommandWorkspace& desktop) {
  std::string opener = "the opener " + displayed(line.opener.front());
  if (!record.openerEnds.empty()) opener += " " + record.openerEnds.front();
  std::optional<ProgramEnd> registry = desktop.lastEnd();
  if (registry && registry->exitStatus == kNoApplicationForTheScheme) {
    return "no application handles zarvo: links (" + opener +
           "); zarvo-receive --register makes zarvo-receive their handler";
  }
  return "the zarvo: handler failed: " + opener + ", and the desktop's application registry could not start it either";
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

// A report that would overwrite a file the share reads, before or while it reads it.
std::optional<Error> reportOverwritesTheShare(const Reporting& reporting, const CommandLine& line,
                                              const SharePlan& plan) {
  if (!reporting.file()) return std::nullopt;
  for (const PlannedAttachment& attachment : plan.attachments) {
    struct stat status {};
    bool same = attachment.source ? reporting.file()->is(attachment.source->device(), attachment.source->inode())
                                  : attachment.expect == PlannedAttachment::Expect::file &&
                                        ::stat(attachment.payload.c_str(), &status) == 0 &&
                                        reporting.file()->is(status.st_dev, status.st_ino);
    if (same) return Error::refusal("--report " + displayed(*line.reportFile), "is shared by " + attachment.name());
  }
  return std::nullopt;
}

// What the command tells of a hand-off, worked out from what the extension wrote just
// before the host opens the link (on the host's thread), and read once the run is over
// (on the main thread).
class HandOffSeen {
 public:
  void see(const SharePlan& plan, const URL& link, const HostRecord& soFar) {
    std::expected<std::string, Error> path = manifestPathOfHandOffLink(link.absoluteString());
    if (!path) return;
    std::expected<ManifestCounts, Error> counts = countManifestMembers(*path);
    HandedOffManifest manifest{*path, counts ? std::optional(*counts) : std::nullopt};
    std::vector<LostAttachment> lost = lostAttachments(plan, manifest, soFar.withheldItems);
    std::lock_guard lock(mutex_);
    // The first link is the share's: a run opens one.
    if (manifest_) return;
    manifest_ = std::move(manifest);
    lost_ = std::move(lost);
  }

  std::optional<HandedOffManifest> manifest() const {
    std::lock_guard lock(mutex_);
    return manifest_;
  }
  std::vector<LostAttachment> lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;  // Guards both members.
  std::optional<HandedOffManifest> manifest_;
  std::vector<LostAttachment> lost_;
};

int share(int argc, char* argv[], const CommandLine& line, Clock::time_point deadline) {
  StandardStreams& streams = StandardStreams::get();
  // No deadline of their own: the reads run on the host's threads, and the main queue's
  // deadline ends the whole share, reads and all.
  SourceLimits limits{.streamLimit = line.streamLimit};
  std::expected<SharePlan, Error> plan =
      planShare(line, {.limits = limits, .standardInputClosed = streams.standardInputClosed()});
  if (!plan) return refused(plan.error());
  // An opener of the user's own that cannot run would only be found failing after the
  // manifest is written; the default one may be missing (the workspace then opens).
  if (line.opener != CommandLine().opener && !findProgram(line.opener.front())) {
    return refused(Error::refusal("--opener " + displayed(line.opener.front()),
                                  "is not a program that can be run (not found, not a file, or not executable)"));
  }
  std::expected<Reporting, Error> reporting = Reporting::open(line, deadline);
  if (!reporting) return refused(reporting.error());
  if (std::optional<Error> overwrites = reportOverwritesTheShare(*reporting, line, *plan)) return refused(*overwrites);
  // The manifest names its stored copies, and the receiver the manifest, in JSON, which
  // carries only UTF-8: a share directory named otherwise can take no share whole.
  if (std::optional<std::filesystem::path> place = shareDirectoryPath(); place && !isValidUTF8(place->string())) {
    summary = "Nothing was handed off: the share directory " + displayed(place->string()) +
              " is not named in UTF-8, which the manifest cannot carry.";
    streams.tell(summary);
    // The host saw nothing: its report says so, where one was asked for.
    if (reporting->wanted(line.json)) {
      nlohmann::json report = reportJSON(HostRecord{});
      report["notShared"] = lostJSON({});
      reporting->write(report, line.json);
    }
    return leave(line, kNotHandedOff);
  }

  // What the extension wrote is read back when the link is about to go out: from then
  // on the manifest and its copies are the receiver's, which may take them at once.
  auto handOff = std::make_shared<HandOffSeen>();
  plan->script.beforeOpening = [handOff, plan = &*plan](const URL& link, const HostRecord& soFar) {
    handOff->see(*plan, link, soFar);
  };
  // The host opens the link with the opener; the workspace, asked only when that
  // fails, is the desktop's application registry: two ways to the handler.
  auto desktop = std::make_shared<CommandWorkspace>();
  std::expected<HostRecord, int> ran =
      present(argc, argv, line,
              {.what = "the share",
               .script = std::move(plan->script),
               .workspaceOpen = [desktop](const URL& url) { return desktop->openURL(url); },
               .attachments = &plan->attachments,
               .reportAtTimeOut = [](const HostRecord& record) { return reportJSON(record); },
               .printReportAtTimeOut = line.json},
              *reporting, deadline);
  if (!ran) return ran.error();
  const HostRecord& record = *ran;

  bool opened = false;
  for (bool answer : record.hostAnswers) opened = opened || answer;
  for (bool answer : record.workspaceAnswers) opened = opened || answer;
  std::optional<HandedOffManifest> handedOff = opened ? handOff->manifest() : std::nullopt;
  std::vector<LostAttachment> lost =
      handedOff ? handOff->lost() : lostAttachments(*plan, std::nullopt, record.withheldItems);
  std::optional<std::string> manifest;
  if (!record.hostOpened.empty()) {
    if (std::expected<std::string, Error> path = manifestPathOfHandOffLink(record.hostOpened.front())) manifest = *path;
  }
  for (const LostAttachment& entry : lost) {
    std::string message = entry.argument + " gave nothing: " + entry.reason;
    if (entry.partialFile) message += "; what it stored so far stays in " + displayed(entry.partialFile->string());
    streams.tell(message);
  }

  if (record.hostOpened.empty()) {
    summary = "Nothing was handed off: " + whyNothingWasHandedOff(*plan, lost) + ".";
  } else if (!opened) {
    summary = "Not handed off: " + whyNoApplicationOpened(line, record, *desktop) + ". The manifest stays at " +
              displayed(manifest.value_or(""));
  } else {
    std::string what = handedOff && handedOff->counts ? describe(*handedOff->counts) : "the share";
    summary = "Handed off " + what + (lost.empty() ? "" : ", not all that was shared") + ": " +
              displayed(manifest.value_or(""));
  }
  bool printed = true;
  bool reported = true;
  // Built only when something prints it: for a large share it costs as much as the
  // manifest.
  if (reporting->wanted(line.json)) {
    nlohmann::json report = reportJSON(record);
    report["notShared"] = lostJSON(lost);
    if (line.json) printed = streams.print(dumped(report));
    reported = reporting->writeFile(report);
  }
  // A share that was handed off is summed up on standard output; one that was not is a
  // failure, told on standard error, with --json too.
  if (!opened) {
    streams.tell(summary);
  } else if (!line.json) {
    printed = streams.print(summary + "\n");
  }
  int status = kHandedOff;
  if (!opened) {
    status = kNotHandedOff;
  } else if (!lost.empty()) {
    status = kNotWhole;
  } else if (!printed || !reported) {
    if (!printed) streams.tell(std::string(line.json ? "the report" : "the summary") + " could not be written to standard output");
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
  std::expected<CommandRequest, Error> parsed = parseCommandLine(argc, argv);
  if (!parsed) {
    streams.tell(parsed.error().message() + " (see --help)");
    if (asksForNotification(argc, argv)) notifyDesktop(ShareOutcome::refused, streams.lastTold());
    return kBadInput;
  }
  if (auto* help = std::get_if<HelpRequest>(&*parsed)) return streams.print(help->text) ? kHandedOff : kNotHandedOff;
  endStartedProgramsOnTerminationSignals();
  const CommandLine& line = std::get<CommandLine>(*parsed);
  const Clock::time_point deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.timeoutSeconds));
  streams.setDeadline(deadline);
  int status = kNotHandedOff;
  try {
    status = line.scenarioFile ? playScenario(argc, argv, line, deadline) : share(argc, argv, line, deadline);
  } catch (const std::exception& error) {
    // Nothing is meant to throw here; memory running out (a tight ulimit -v) can.
    streams.tell(std::string("the share failed: ") + error.what());
  }
  return finish(line, status);
}
