// The installed zarvo-share in the sandbox its entitlements ask for: a share's --json
// report says what is in force (its shape; the kernel's values vary), a kernel without
// Landlock or without seccomp (a seccomp filter in front of the command makes one)
// leaves a share to run with the layer it offers, or fails it before anything is
// written when --require-sandbox asks, and a share that writes nothing leaves no share
// directory behind.
#include <sys/syscall.h>
#include <unistd.h>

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

// The running kernel's Landlock ABI, 0 without Landlock.
int landlockABIOfThisKernel() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

class SandboxEdgeTest : public ::testing::Test {
 protected:
  // `inFront`: a program and its arguments that run the command (one that makes a layer
  // unavailable).
  CommandResult share(std::vector<std::string> arguments, std::vector<std::string> inFront = {}) {
    arguments.insert(arguments.begin(), {testing::installedCommand(), "--opener", "/bin/true"});
    arguments.insert(arguments.begin(), inFront.begin(), inFront.end());
    return testing::runCommand(arguments, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  }

  testing::TemporaryDataHome home;
};

// The names of a JSON array of strings, each once.
std::set<std::string> namesIn(const json& sandbox, const char* field) {
  std::set<std::string> names;
  EXPECT_TRUE(sandbox[field].is_array()) << sandbox;
  for (const json& name : sandbox[field]) {
    EXPECT_TRUE(name.is_string()) << sandbox;
    if (name.is_string()) {
      EXPECT_TRUE(names.insert(name.get<std::string>()).second) << "given twice: " << name;
    }
  }
  return names;
}

// What only the system-call filter keeps out, and what only Landlock does.
const std::set<std::string> kFilterOnly = {"execution",     "hardLinks",       "namespaces",       "mounts",
                                           "terminalInput", "terminalControl", "kernelInterfaces", "machineSettings",
                                           "fileWatching",  "otherProcesses"};
const std::set<std::string> kLandlockOnly = {"files", "signals"};

// The report's "sandbox": the kernel's Landlock ABI and the rights handled when Landlock
// is in force (else abi 0 and none), whether the filter is, what the two kept out (only
// the names the report knows, each once, none that a missing layer would keep), and why
// a layer is missing exactly when one is.
void expectSandboxShape(const json& sandbox) {
  ASSERT_TRUE(sandbox.is_object()) << sandbox;
  ASSERT_TRUE(sandbox["abi"].is_number_integer()) << sandbox;
  ASSERT_TRUE(sandbox["systemCallFilter"].is_boolean()) << sandbox;
  const std::set<std::string> known = {"files",
                                       "execution",
                                       "tcp",
                                       "signals",
                                       "abstractUnixSockets",
                                       "udp",
                                       "pathnameUnixSockets",
                                       "hardLinks",
                                       "namespaces",
                                       "mounts",
                                       "terminalInput",
                                       "terminalControl",
                                       "kernelInterfaces",
                                       "machineSettings",
                                       "fileWatching",
                                       "otherProcesses"};
  std::set<std::string> confined = namesIn(sandbox, "confined");
  std::set<std::string> handled = namesIn(sandbox, "handled");
  for (const std::string& name : confined) EXPECT_TRUE(known.contains(name)) << name;
  const bool landlock = sandbox["abi"].get<int>() > 0;
  const bool filter = sandbox["systemCallFilter"].get<bool>();
  EXPECT_EQ(landlock, handled.contains("fs.execute") && handled.contains("fs.make_reg")) << sandbox;
  EXPECT_EQ(landlock, confined.contains("files")) << sandbox;
  if (!landlock) {
    EXPECT_TRUE(handled.empty()) << sandbox;
  }
  EXPECT_EQ(confined.contains("signals"), handled.contains("scope.signal")) << sandbox;
  for (const std::string& name : kFilterOnly) EXPECT_EQ(confined.contains(name), filter) << name;
  if (landlock && filter) {
    EXPECT_FALSE(sandbox.contains("reason")) << sandbox;
  } else {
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

// Each layer missing, as a kernel or a container refuses it: a share runs with the other
// and names the missing one, or fails before anything is written when --require-sandbox
// asks.
TEST_F(SandboxEdgeTest, WithoutALayerAShareRunsWithTheOtherOrFailsWhenASandboxIsRequired) {
  struct Case {
    const char* program;
    const char* errorNumber;
    const char* reason;
    bool landlock;  // Whether Landlock is left in force.
  };
  for (const Case& c : {Case{ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "ENOSYS", "this kernel has no Landlock", false},
                        Case{ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "EOPNOTSUPP", "was not enabled at boot", false},
                        Case{ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "EPERM", "Landlock cannot be used here", false},
                        Case{ZARVO_SECCOMP_UNAVAILABLE_PROGRAM, "EPERM",
                             "the system-call filter cannot be installed: Operation not permitted", true},
                        Case{ZARVO_SECCOMP_UNAVAILABLE_PROGRAM, "EINVAL",
                             "the system-call filter cannot be installed: Invalid argument", true}}) {
    SCOPED_TRACE(std::string(c.program) + " " + c.errorNumber);
    CommandResult offered = share({"--json", "a note"}, {c.program, c.errorNumber});
    if (offered.exitStatus == 125) GTEST_SKIP() << "no seccomp filter can be installed: " << offered.standardError;
    ASSERT_EQ(offered.exitStatus, 0) << offered.standardError;
    json sandbox = json::parse(offered.standardOutput)["sandbox"];
    expectSandboxShape(sandbox);
    if (landlockABIOfThisKernel() > 0) {
      EXPECT_EQ(sandbox["abi"].get<int>() > 0, c.landlock) << sandbox;
    }
    EXPECT_EQ(sandbox["systemCallFilter"], !c.landlock) << sandbox;
    EXPECT_NE(sandbox["reason"].get<std::string>().find(c.reason), std::string::npos) << sandbox;
    fs::remove_all(home.shareDirectory());

    CommandResult required =
        share({"--require-sandbox", "a note", "--data", "public.png=/etc/hostname"}, {c.program, c.errorNumber});
    EXPECT_EQ(required.exitStatus, 1) << required.standardError;
    EXPECT_NE(required.standardError.find(c.reason), std::string::npos) << required.standardError;
    EXPECT_FALSE(fs::exists(home.shareDirectory())) << "nothing is written when the sandbox cannot be had";
  }
}

// What the shell gave the share beyond 0 to 2 is closed before it confines itself, but an
// input it reads through one (a regular file, read again by that name at each read).
TEST_F(SandboxEdgeTest, AnInputReadThroughAnInheritedDescriptorIsStillShared) {
  std::ofstream(home.dataHome() / "input.txt") << "through descriptor 8";
  std::ofstream(home.dataHome() / "elsewhere");
  CommandResult result = testing::runCommand(
      {"sh", "-c", "exec \"$@\" 8<\"$0/input.txt\" 9>>\"$0/elsewhere\"", home.dataHome().string(),
       testing::installedCommand(), "--opener", "/bin/true", "--json", "--data", "public.plain-text=/dev/fd/8"},
      {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json report = json::parse(result.standardOutput);
  EXPECT_EQ(report["notShared"], json::array()) << report;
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
