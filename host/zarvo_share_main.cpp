// zarvo-share: shares files, links and text from a Linux desktop with the Zarvo main
// application, by presenting the share extension under the substitute host; or, with
// --scenario, plays a scripted host and prints what it saw.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "handoff/hand_off_link.h"
#include "host/command_line.h"
#include "host/report.h"
#include "host/scenario.h"
#include "host/share_script.h"
#include "host/substitute_host.h"
#include "platform/extension_main.h"
#include "platform/workspace.h"

namespace zarvo {
namespace {

enum ExitStatus { kHandedOff = 0, kNotHandedOff = 1, kBadInput = 2, kTimedOut = 3 };

int usageError(const std::string& message) {
  std::cerr << "zarvo-share: " << message << "\n";
  return kBadInput;
}

// Opened before anything is shared, so that a report that cannot be written is bad input
// with nothing shared, not a failure found after the share.
std::optional<std::ofstream> openReport(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  return out;
}

bool writeReport(const nlohmann::json& report, std::optional<std::ofstream>& out, const std::optional<std::string>& file) {
  if (!out) return true;
  *out << report.dump(2) << "\n";
  out->close();
  if (!*out) std::cerr << "zarvo-share: --report " << *file << ": cannot be written\n";
  return static_cast<bool>(*out);
}

// "2 files, 1 text and 1 link", from the manifest the link points at.
std::string describeManifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  nlohmann::json manifest = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  auto count = [&manifest](const char* member, const char* one, const char* many) {
    std::size_t n = manifest.is_object() && manifest[member].is_array() ? manifest[member].size() : 0;
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count("files", "file", "files") + ", " + count("text", "text", "texts") + " and " +
         count("urls", "link", "links");
}


// Presents the extension under `host` with the desktop's workspace standing in as
// `workspaceOpen` says, and runs it until it is finished or the time-out.
ExtensionMainResult present(int argc, char* argv[], SubstituteHost& host, std::function<bool(const URL&)> workspaceOpen,
                            double timeoutSeconds) {
  NSWorkspace::setSharedWorkspace(host.recordingWorkspace(std::move(workspaceOpen)));
  auto timeout = std::chrono::duration_cast<MainQueue::Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  ExtensionLaunch launch{defaultBundleDirectory(), MainQueue::Clock::now() + timeout};
  return NSExtensionMain(argc, argv, host, launch);
}

// Leaves without tearing the host down: after a time-out a delivery may still be running
// (an opener that hangs, say), and the host's teardown would wait for it.
[[noreturn]] void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

int playScenario(int argc, char* argv[], const CommandLine& line) {
  std::ifstream file(*line.scenarioFile, std::ios::binary);
  if (!file) return usageError("--scenario " + *line.scenarioFile + ": cannot be read");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::variant<Scenario, ScenarioError> parsed = parseScenario(text);
  if (auto* error = std::get_if<ScenarioError>(&parsed)) {
    return usageError("--scenario " + *line.scenarioFile + ": " + error->message);
  }
  const Scenario& scenario = std::get<Scenario>(parsed);
  std::optional<std::ofstream> reportOut = openReport(line.reportFile);
  if (reportOut && !*reportOut) return usageError("--report " + *line.reportFile + ": cannot be written");
  bool workspaceOpens = scenario.workspaceOpens;
  SubstituteHost host(scenario.host);
  ExtensionMainResult result =
      present(argc, argv, host, [workspaceOpens](const URL&) { return workspaceOpens; }, line.timeoutSeconds);
  if (result.status == ExtensionMainResult::Status::launchFailed) {
    std::cerr << "zarvo-share: " << result.error << "\n";
    return kNotHandedOff;
  }
  nlohmann::json report = reportJSON(host.record());
  bool timedOut = result.status == ExtensionMainResult::Status::timedOut;
  if (timedOut) std::cerr << "zarvo-share: the scenario did not finish within " << line.timeoutSeconds << " s\n";
  bool reported = writeReport(report, reportOut, line.reportFile);
  if (!line.reportFile) std::cout << report.dump(2) << "\n";
  if (timedOut) exitNow(kTimedOut);
  return reported ? kHandedOff : kNotHandedOff;
}

int share(int argc, char* argv[], const CommandLine& line) {
  std::variant<HostScript, UsageError> script = shareScript(line);
  if (auto* error = std::get_if<UsageError>(&script)) return usageError(error->message);
  std::optional<std::ofstream> reportOut = openReport(line.reportFile);
  if (reportOut && !*reportOut) return usageError("--report " + *line.reportFile + ": cannot be written");
  auto desktop = std::make_shared<CommandWorkspace>(line.opener);
  SubstituteHost host(std::get<HostScript>(script));
  ExtensionMainResult result = present(
      argc, argv, host, [desktop](const URL& url) { return desktop->openURL(url); }, line.timeoutSeconds);
  if (result.status == ExtensionMainResult::Status::launchFailed) {
    std::cerr << "zarvo-share: " << result.error << "\n";
    return kNotHandedOff;
  }
  const HostRecord record = host.record();
  nlohmann::json report = reportJSON(record);
  bool reported = writeReport(report, reportOut, line.reportFile);
  if (result.status == ExtensionMainResult::Status::timedOut) {
    if (line.json) std::cout << report.dump(2) << "\n";
    std::cerr << "zarvo-share: the share did not finish within " << line.timeoutSeconds << " s\n";
    exitNow(kTimedOut);
  }

  bool opened = false;
  for (bool answer : record.hostAnswers) opened = opened || answer;
  for (bool answer : record.workspaceAnswers) opened = opened || answer;
  if (line.json) {
    std::cout << report.dump(2) << "\n";
  } else if (record.hostOpened.empty()) {
    std::cout << "Nothing was handed off: the items gave nothing to share, or the share directory could not be "
                 "written.\n";
  } else {
    std::string manifest = manifestPathOfHandOffLink(record.hostOpened.front()).value_or("");
    if (opened) {
      std::cout << "Handed off " << describeManifest(manifest) << ": " << manifest << "\n";
    } else {
      std::cout << "Not handed off: no application opened " << record.hostOpened.front()
                << " (is a zarvo: URL handler registered?). The manifest stays at " << manifest << "\n";
    }
  }
  return opened && reported ? kHandedOff : kNotHandedOff;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char* argv[]) {
  using namespace zarvo;
  std::variant<CommandLine, HelpRequest, UsageError> parsed = parseCommandLine(argc, argv);
  if (auto* help = std::get_if<HelpRequest>(&parsed)) {
    std::cout << help->text;
    return kHandedOff;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) return usageError(error->message + " (see --help)");
  const CommandLine& line = std::get<CommandLine>(parsed);
  return line.scenarioFile ? playScenario(argc, argv, line) : share(argc, argv, line);
}
