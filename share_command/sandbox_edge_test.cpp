// The installed zarvo-share in the sandbox its entitlements ask for: a share's --json
// report says what is in force (its shape; the kernel's values vary), a kernel without
// Landlock (a seccomp filter in front of the command makes one) leaves a share to run
// with what it offers, or fails it before anything is written when --require-sandbox
// asks, and a share that writes nothing leaves no share directory behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/command_runner.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

class SandboxEdgeTest : public ::testing::Test {
 protected:
  CommandResult share(std::vector<std::string> arguments, const char* landlockFailsWith = nullptr) {
    arguments.insert(arguments.begin(), {testing::installedCommand(), "--opener", "/bin/true"});
    if (landlockFailsWith) arguments.insert(arguments.begin(), {ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, landlockFailsWith});
    return testing::runCommand(arguments, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  }

  testing::TemporaryDataHome home;
};

// The report's "sandbox": the ABI and what was confined when one is in force, else abi 0
// and why; never two of a kind, and only the names the report knows.
void expectSandboxShape(const json& sandbox) {
  ASSERT_TRUE(sandbox.is_object()) << sandbox;
  ASSERT_TRUE(sandbox["abi"].is_number_integer()) << sandbox;
  ASSERT_TRUE(sandbox["confined"].is_array()) << sandbox;
  const std::set<std::string> known = {"files", "execution", "tcp", "signals", "abstractUnixSockets"};
  std::set<std::string> confined;
  for (const json& name : sandbox["confined"]) {
    ASSERT_TRUE(name.is_string()) << sandbox;
    EXPECT_TRUE(known.contains(name.get<std::string>())) << name;
    EXPECT_TRUE(confined.insert(name.get<std::string>()).second) << "given twice: " << name;
  }
  if (sandbox["abi"].get<int>() > 0) {
    EXPECT_TRUE(confined.contains("files") && confined.contains("execution")) << sandbox;
    EXPECT_FALSE(sandbox.contains("reason")) << sandbox;
  } else {
    EXPECT_TRUE(confined.empty()) << sandbox;
    ASSERT_TRUE(sandbox["reason"].is_string()) << sandbox;
    EXPECT_FALSE(sandbox["reason"].get<std::string>().empty());
  }
}

TEST_F(SandboxEdgeTest, AShareTellsTheSandboxItRanIn) {
  CommandResult result = share({"--json", "a note"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  expectSandboxShape(json::parse(result.standardOutput)["sandbox"]);
}

TEST_F(SandboxEdgeTest, AScenarioReportHoldsNoSandbox) {
  fs::path scenario = home.dataHome() / "scenario.json";
  std::ofstream(scenario) << R"({"inputItems":[{"attributedContentText":"a note"}]})";
  CommandResult result = testing::runCommand({testing::installedCommand(), "--scenario", scenario.string()},
                                             {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_FALSE(json::parse(result.standardOutput).contains("sandbox")) << "a scenario's report may not vary by kernel";
}

TEST_F(SandboxEdgeTest, WithoutLandlockAShareRunsWithWhatTheKernelOffersOrFailsWhenASandboxIsRequired) {
  struct Case {
    const char* errorNumber;
    const char* reason;
  };
  for (const Case& c : {Case{"ENOSYS", "this kernel has no Landlock"},
                        Case{"EOPNOTSUPP", "was not enabled at boot"}, Case{"EPERM", "Landlock cannot be used here"}}) {
    SCOPED_TRACE(c.errorNumber);
    CommandResult offered = share({"--json", "a note"}, c.errorNumber);
    ASSERT_EQ(offered.exitStatus, 0) << offered.standardError;
    json sandbox = json::parse(offered.standardOutput)["sandbox"];
    expectSandboxShape(sandbox);
    EXPECT_EQ(sandbox["abi"], 0);
    EXPECT_NE(sandbox["reason"].get<std::string>().find(c.reason), std::string::npos) << sandbox;
    fs::remove_all(home.shareDirectory());

    CommandResult required = share({"--require-sandbox", "a note", "--data", "public.png=/etc/hostname"}, c.errorNumber);
    EXPECT_EQ(required.exitStatus, 1) << required.standardError;
    EXPECT_NE(required.standardError.find(c.reason), std::string::npos) << required.standardError;
    EXPECT_FALSE(fs::exists(home.shareDirectory())) << "nothing is written when the sandbox cannot be had";
  }
}

TEST_F(SandboxEdgeTest, AShareThatWritesNothingLeavesNoShareDirectory) {
  std::ofstream(home.dataHome() / "latin1.txt") << "caf\xe9";
  CommandResult result = share({"--data", "public.plain-text=" + (home.dataHome() / "latin1.txt").string()});
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_FALSE(fs::exists(home.shareDirectory())) << "the directory made for the sandbox was taken away again";
  fs::create_directory(home.shareDirectory());
  share({"--data", "public.plain-text=" + (home.dataHome() / "latin1.txt").string()});
  EXPECT_TRUE(fs::is_directory(home.shareDirectory())) << "a share directory that was there before stays";
}

}  // namespace
}  // namespace zarvo
