// The installed AppStream metainfo: valid as appstreamcli reads it (offline), a console
// application that provides every installed command and nothing else, released as this
// version.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

const fs::path kInstalled = ZARVO_INSTALLED_PREFIX;
// Built from kInstalled, so it must stay below it: namespace-scope objects in one file are
// initialized in the order they are defined.
const fs::path kMetainfo = kInstalled / "share/metainfo/org.example.zarvo_share.metainfo.xml";

TEST(MetainfoTest, IsValidOffline) {
  if (!testing::onPath("appstreamcli")) GTEST_SKIP() << "appstreamcli (package appstream) is not installed";
  // With --pedantic the lowest-severity hints are printed too, so the match on the output below
  // can reject them; --no-net keeps the result independent of the network.
  CommandResult result =
      testing::runCommand({"appstreamcli", "validate", "--no-net", "--pedantic", kMetainfo.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  // Not even a pedantic remark.
  EXPECT_TRUE(std::regex_search(result.standardOutput, std::regex("^\\S+ Validation was successful\\.\n$")))
      << result.standardOutput;
}

TEST(MetainfoTest, ProvidesEveryInstalledCommandAsThisRelease) {
  std::string metainfo = testing::readFile(kMetainfo);
  EXPECT_NE(metainfo.find("<component type=\"console-application\">"), std::string::npos);
  std::set<std::string> provided;
  const std::regex binary("<binary>([^<]+)</binary>");
  // The iterator refers to both metainfo and binary, so they must outlive the loop; group 1 of
  // <binary>zarvo-share</binary> is zarvo-share.
  for (std::sregex_iterator it(metainfo.begin(), metainfo.end(), binary), end; it != end; ++it)
    provided.insert((*it)[1]);
  std::set<std::string> commands;
  for (const fs::directory_entry& entry : fs::directory_iterator(kInstalled / "bin")) {
    commands.insert(entry.path().filename().string());
  }
  EXPECT_EQ(provided, commands);
  // Two empty sets would also compare equal above, so the known commands are required by name.
  EXPECT_TRUE(commands.contains("zarvo-share") && commands.contains("zarvo-receive"));
  // The date must directly follow the version in a self-closing element: 2024-01-31 matches,
  // 2024-1-31 does not.
  EXPECT_TRUE(
      std::regex_search(metainfo, std::regex("<release version=\"" ZARVO_VERSION "\" date=\"\\d{4}-\\d\\d-\\d\\d\"/>")))
      << metainfo;
}

}  // namespace
}  // namespace zarvo
