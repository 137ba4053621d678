// The install into a home (cmake --install --prefix ~/.local, as the README gives it)
// registers its desktop entries, so that GIO, and the file managers through it, offer
// zarvo-share for the types it declares; the README's uninstall takes them out again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// The README's line that uninstalls a home install, for this build tree and `prefix`.
std::string readmeUninstall(const fs::path& prefix) {
  std::ifstream readme(fs::path(ZARVO_SOURCE_DIRECTORY) / "README.md");
  for (std::string line; std::getline(readme, line);) {
    if (line.find("--target uninstall") == std::string::npos) continue;
    line = line.substr(0, line.find("  #"));
    line = std::regex_replace(line, std::regex("build/share"), ZARVO_BUILD_DIRECTORY);
    return std::regex_replace(line, std::regex("~/\\.local"), prefix.string());
  }
  ADD_FAILURE() << "the README gives no uninstall";
  return "false";
}

TEST(HomeInstallTest, RegistersItsDesktopEntriesAndTheReadmesUninstallTakesThemOut) {
  if (!testing::onPath("update-desktop-database")) GTEST_SKIP() << "desktop-file-utils is not installed";
  testing::TemporaryDirectory home;
  const fs::path prefix = home.path() / ".local";
  CommandResult installed =
      testing::runCommand({ZARVO_CMAKE_COMMAND, "--install", ZARVO_BUILD_DIRECTORY, "--prefix", prefix.string()},
                          {.timeout = std::chrono::minutes(5)});
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
  const fs::path cache = prefix / "share/applications/mimeinfo.cache";
  std::string registered = testing::readFile(cache);
  EXPECT_NE(registered.find("\napplication/octet-stream=zarvo-share.desktop;"), std::string::npos) << registered;
  EXPECT_NE(registered.find("\ninode/directory=zarvo-share.desktop;"), std::string::npos) << registered;

  CommandResult uninstalled = testing::runCommand({"sh", "-c", readmeUninstall(prefix)});
  ASSERT_EQ(uninstalled.exitStatus, 0) << uninstalled.standardError;
  // The directories the install made below the prefix go with what it installed, the
  // registration's cache too.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace zarvo
