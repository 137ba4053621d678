// Uninstalling, as the uninstall target does it (uninstall.cmake, after the install
// rules of install_directories.cmake), in a project of the test's own that installs the
// way this one does: a file into a directory that exists already, and files into
// directories several levels deep that do not. Every file installed goes, and every
// directory the install made once it is empty; what was there before stays, and so does
// a directory made by the install that holds a file of someone else's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/command_runner.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

const fs::path kPackaging = fs::path(ZARVO_SOURCE_DIRECTORY) / "packaging";

// Every path below `root`, a directory with a trailing "/".
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    tree.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return tree;
}

TEST(UninstallTest, EveryFileGoesAndEveryDirectoryTheInstallMadeOnceItIsEmpty) {
  struct Case {
    const char* name;
    int installs;
    bool foreignFile;  // Someone else's file in a directory the install made.
  };
  const Case cases[] = {
      {"installed once", 1, false},
      {"installed twice", 2, false},
      {"someone else's file in a directory it made", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory scratch;
    const fs::path source = scratch.path() / "source", build = scratch.path() / "build",
                   prefix = scratch.path() / "prefix";
    fs::create_directories(source);
    fs::create_directories(prefix / "share" / "applications");
    fs::create_directories(prefix / "share" / "man" / "man1");
    std::ofstream(prefix / "share" / "man" / "man1" / "other.1") << "another package's page";
    std::ofstream(source / "a.txt") << "a";
    std::ofstream(source / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(Probe LANGUAGES NONE)\n"
        << "install(CODE \"include(\\\"" << (kPackaging / "install_directories.cmake").string()
        << "\\\")\nzarvo_note_directories_before()\")\n"
        << "install(FILES a.txt DESTINATION share/applications)\n"
        << "install(FILES a.txt DESTINATION share/man/man1 RENAME probe.1)\n"
        << "install(FILES a.txt DESTINATION lib/x86_64-linux-gnu/cmake/Probe)\n"
        << "install(FILES a.txt DESTINATION share/probe/bundle)\n"
        << "install(CODE \"zarvo_record_directories_made(\\\"${PROJECT_BINARY_DIR}/install_directories.txt\\\")\")\n";
    const std::set<std::string> before = treeOf(prefix);
    CommandResult configured =
        testing::runCommand({"cmake", "-S", source.string(), "-B", build.string(), "-G", "Ninja"});
    ASSERT_EQ(configured.exitStatus, 0) << configured.standardError;
    for (int i = 0; i < c.installs; ++i) {
      CommandResult installed =
          testing::runCommand({"cmake", "--install", build.string(), "--prefix", prefix.string()});
      ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
    }
    ASSERT_TRUE(fs::exists(prefix / "lib/x86_64-linux-gnu/cmake/Probe/a.txt"));
    if (c.foreignFile) std::ofstream(prefix / "share" / "probe" / "notes") << "the user's";

    CommandResult uninstalled = testing::runCommand({"cmake", "-DMANIFEST=" + (build / "install_manifest.txt").string(),
                                                     "-DDIRECTORIES=" + (build / "install_directories.txt").string(),
                                                     "-P", (kPackaging / "uninstall.cmake").string()});
    ASSERT_EQ(uninstalled.exitStatus, 0) << uninstalled.standardError;
    std::set<std::string> expected = before;
    if (c.foreignFile) expected.insert({"share/probe/", "share/probe/notes"});
    EXPECT_EQ(treeOf(prefix), expected);
  }
}

}  // namespace
}  // namespace zarvo
