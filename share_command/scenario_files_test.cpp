// Every scenario in share_command/scenarios played by the installed command: each
// <name>.scenario.json beside its <name>.expected.json, which holds the exit status,
// the host's report, the share directory's entries and the manifests written there.
// Paths inside the share directory read "$SHARE" and UUIDs "$UUID", so the expected
// files hold no temporary names. Set ZARVO_UPDATE_SCENARIOS=1 to rewrite the expected
// files from what the command does now (then read every change before committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/reference_checks.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

using nlohmann::json;

std::string normalised(std::string text, const std::string& shareDirectory) {
  for (std::size_t at = text.find(shareDirectory); at != std::string::npos; at = text.find(shareDirectory, at)) {
    text.replace(at, shareDirectory.size(), "$SHARE");
  }
  // Every random UUID string, leftmost first, becomes "$UUID".
  constexpr std::size_t kUUIDLength = 36;
  std::string replaced;
  for (std::size_t at = 0; at < text.size();) {
    if (text.size() - at >= kUUIDLength &&
        testing::referenceIsUUIDString(std::string_view(text).substr(at, kUUIDLength), testing::UUIDKind::random)) {
      replaced += "$UUID";
      at += kUUIDLength;
    } else {
      replaced += text[at++];
    }
  }
  return replaced;
}

json normalised(const json& value, const std::string& shareDirectory) {
  if (value.is_string()) return normalised(value.get<std::string>(), shareDirectory);
  json result = value;
  if (value.is_array() || value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (value.is_array()) {
        result[std::stoul(key)] = normalised(member, shareDirectory);
      } else {
        result[key] = normalised(member, shareDirectory);
      }
    }
  }
  return result;
}

// What a scenario left behind, normalised.
json outcomeOf(const std::filesystem::path& scenario, const json& arguments) {
  testing::TemporaryDataHome home;
  std::filesystem::path reportFile = home.dataHome() / "report.json";
  std::vector<std::string> argv{testing::installedCommand(), "--scenario", scenario.string(), "--report",
                                reportFile.string()};
  for (const json& argument : arguments) argv.push_back(argument.get<std::string>());
  testing::CommandResult result =
      testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});

  std::string share = home.shareDirectory().string();
  json outcome = {{"exit", result.exitStatus}};
  std::ifstream report(reportFile);
  outcome["report"] = normalised(json::parse(report, nullptr, false), share);
  json entries = json::array();
  json manifests = json::array();
  for (const std::string& name : home.shareDirectoryEntries()) {
    entries.push_back(normalised(name, share));
    if (name.starts_with("share-")) {
      manifests.push_back(normalised(json::parse(testing::readFile(home.shareDirectory() / name)), share));
    }
  }
  // The UUIDs decide the listing order, so both lists are compared sorted.
  std::sort(entries.begin(), entries.end());
  std::sort(manifests.begin(), manifests.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  outcome["shareDirectory"] = entries;
  outcome["manifests"] = manifests;
  return outcome;
}

std::vector<std::filesystem::path> scenarioFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARVO_SCENARIO_DIRECTORY)) {
    if (entry.path().string().ends_with(".scenario.json")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ScenarioFilesTest, EveryScenarioEndsAsExpected) {
  std::vector<std::filesystem::path> scenarios = scenarioFiles();
  ASSERT_FALSE(scenarios.empty());
  bool update = std::getenv("ZARVO_UPDATE_SCENARIOS") != nullptr;
  for (const std::filesystem::path& scenario : scenarios) {
    std::string name = scenario.filename().string();
    name.resize(name.size() - std::string(".scenario.json").size());
    SCOPED_TRACE(name);
    std::filesystem::path expectedFile = scenario.parent_path() / (name + ".expected.json");
    json expected =
        std::filesystem::exists(expectedFile) ? json::parse(testing::readFile(expectedFile)) : json::object();
    json arguments = expected.value("arguments", json::array());
    json outcome = outcomeOf(scenario, arguments);
    if (update) {
      if (!arguments.empty()) outcome["arguments"] = arguments;
      if (expected.contains("about")) outcome["about"] = expected["about"];
      std::ofstream(expectedFile) << outcome.dump(2) << "\n";
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(expectedFile)) << expectedFile;
    for (const char* member : {"exit", "report", "shareDirectory", "manifests"}) {
      EXPECT_EQ(outcome[member], expected[member]) << member;
    }
  }
}

}  // namespace
}  // namespace zarvo
