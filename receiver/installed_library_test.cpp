// The installed receiver as a main application meets it: a program of its own, built
// against the suite's installation once with find_package and once with pkg-config,
// with headers of its own named as ours are in the source tree on its include path,
// receives and consumes a share; both ways carry the project's version; nothing
// installed carries an RPATH, and neither command loads a shared library of ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/share_directory_fixture.h"
#include "testing/temporary_directory.h"

#include "version.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// What the dynamic section of `binary` says: no RPATH or RUNPATH, no library of ours.
void expectNoRunPath(const fs::path& binary) {
  // The tags are searched for as text in what readelf prints. RUNPATH needs a search of its own,
  // since the letters RPATH do not occur in it. A shared library of ours would show by its file
  // name, as in a NEEDED entry.
  CommandResult dynamic = testing::runCommand({"readelf", "-d", binary.string()});
  ASSERT_EQ(dynamic.exitStatus, 0) << "readelf (binutils, beside the compiler) cannot read " << binary;
  EXPECT_EQ(dynamic.standardOutput.find("RPATH"), std::string::npos) << binary << "\n" << dynamic.standardOutput;
  EXPECT_EQ(dynamic.standardOutput.find("RUNPATH"), std::string::npos) << binary << "\n" << dynamic.standardOutput;
  EXPECT_EQ(dynamic.standardOutput.find("libzarvo"), std::string::npos) << binary << "\n" << dynamic.standardOutput;
}

// Both ways of building end in the same check: each test builds the example program into `build`,
// then hands its path to `expectTheProgramReceivesIt`, which writes the share, runs the program on
// it and compares the output.
class InstalledLibraryTest : public testing::ShareDirectoryFixture {
 protected:
  // A share, and what the example program must print for it.
  void writeShare() {
    // One file in the share directory and one outside it, so that the output has a line with the
    // stored copy mark and a line without.
    fs::path copy = writeStoredCopy("png", "raw");
    fs::path userFile = writeFile(outside, "mine.txt", "mine");
    link = linkTo(writeManifest(manifestBytes({userFile.string(), copy.string()}, {"a text"}, {"https://e.com/"})));
    // In the order the example prints: files, texts, links, then the count of paths removed. That
    // count is 2 for the manifest and the stored copy; mine.txt is listed but not removed, so it
    // does not count.
    expected = "file " + userFile.string() + "\nfile " + copy.string() +
               " (stored copy)\ntext a text\nurl https://e.com/\n" + "consumed 2 files\n";
  }

  void expectTheProgramReceivesIt(const fs::path& program) {
    writeShare();
    // The program is a process of its own: XDG_DATA_HOME leads it to the share directory that the
    // fixture wrote into.
    CommandResult run =
        testing::runCommand({program.string(), link}, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput, expected);
    EXPECT_TRUE(home.shareDirectoryEntries().empty()) << "consumed";

    // The example exits with 2 for a refusal only, and with 1 for wrong usage or another failure,
    // so this status shows that the link was refused rather than that something broke.
    CommandResult refused = testing::runCommand({program.string(), "zarvo://share?manifest=/etc/passwd"},
                                                {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
    EXPECT_EQ(refused.exitStatus, 2) << refused.standardError;
    expectNoRunPath(program);
  }

  // GoogleTest makes a new fixture object for each test, so the two builds never share a
  // directory.
  testing::TemporaryDirectory build;
  // Both are empty until `writeShare` fills them, so it must run before the program does.
  std::string link, expected;
};

TEST_F(InstalledLibraryTest, AProgramBuiltWithFindPackageReceivesAShare) {
  // The macros stand beside string literals and are joined to them by the compiler, so each must
  // expand to a string literal. CMAKE_PREFIX_PATH is where find_package looks for the installed
  // package.
  std::vector<std::string> configure = {ZARVO_CMAKE_COMMAND,
                                        "-S",
                                        std::string(ZARVO_SOURCE_DIRECTORY) + "/receiver/example",
                                        "-B",
                                        build.path().string(),
                                        "-G",
                                        ZARVO_CMAKE_GENERATOR,
                                        "-DCMAKE_PREFIX_PATH=" + testing::installedPrefix(),
                                        "-DCMAKE_CXX_COMPILER=" ZARVO_CXX_COMPILER,
                                        "-DCMAKE_CXX_FLAGS=" ZARVO_CXX_FLAGS,
                                        "-DCMAKE_EXE_LINKER_FLAGS=" ZARVO_EXE_LINKER_FLAGS};
  CommandResult configured = testing::runCommand(configure, {.timeout = std::chrono::minutes(3)});
  ASSERT_EQ(configured.exitStatus, 0) << configured.standardOutput << configured.standardError;
  CommandResult built = testing::runCommand({ZARVO_CMAKE_COMMAND, "--build", build.path().string()},
                                            {.timeout = std::chrono::minutes(3)});
  ASSERT_EQ(built.exitStatus, 0) << built.standardOutput << built.standardError;
  // The program is looked for at the top of the build directory; a generator of several
  // configurations would by default put it in a subdirectory named for one.
  expectTheProgramReceivesIt(build.path() / "receive-example");
}

TEST_F(InstalledLibraryTest, AProgramBuiltWithPkgConfigReceivesAShare) {
  // pkg-config searches PKG_CONFIG_PATH before its default directories, so the suite's
  // installation is found ahead of one on the system.
  std::string pkgConfigPath = testing::installedPrefix() + "/" ZARVO_INSTALL_LIBDIR "/pkgconfig";
  CommandResult flags = testing::runCommand({"pkg-config", "--cflags", "--libs", "zarvo-receive"},
                                            {.environment = {{"PKG_CONFIG_PATH", pkgConfigPath}}});
  // Must come before the check for 0, which would turn a machine without pkg-config into a
  // failure.
  if (flags.exitStatus == -1) GTEST_SKIP() << "pkg-config is not installed";
  ASSERT_EQ(flags.exitStatus, 0) << flags.standardError;
  ASSERT_NE(flags.standardOutput.find("-lzarvo-receive"), std::string::npos) << flags.standardOutput;

  fs::path program = build.path() / "receive-example";
  // The application's own headers first, as its build would have them.
  std::string compile = std::string("\"$0\" -std=c++23 ") + ZARVO_CXX_FLAGS + " " + ZARVO_EXE_LINKER_FLAGS +
                        " -I\"$3\" \"$1\" -o \"$2\" " + flags.standardOutput;
  const std::string example = std::string(ZARVO_SOURCE_DIRECTORY) + "/receiver/example";
  // What follows the script becomes its $0 to $3: compiler, source, program and the application's
  // headers. They are quoted there, so a path with spaces stays one word, while the flags are
  // pasted in bare for the shell to split. The libraries come last, after the source that needs
  // them, as a linker reading static libraries from left to right requires.
  CommandResult built = testing::runCommand({"sh", "-c", compile, ZARVO_CXX_COMPILER, example + "/receive_example.cpp",
                                             program.string(), example + "/own-headers"},
                                            {.timeout = std::chrono::minutes(3)});
  ASSERT_EQ(built.exitStatus, 0) << compile << "\n" << built.standardError;
  expectTheProgramReceivesIt(program);
}

TEST(InstalledPackageVersionTest, TheCMakePackageAndThePkgConfigFileCarryTheProjectsVersion) {
  const std::string libraryDirectory = testing::installedPrefix() + "/" ZARVO_INSTALL_LIBDIR;
  std::string configVersion =
      testing::readFile(libraryDirectory + "/cmake/ZarvoReceive/ZarvoReceiveConfigVersion.cmake");
  std::smatch version;
  // The `re` delimiter is needed because the pattern itself contains `)"`, which would end a plain
  // raw string. The matches point into `configVersion`, which must therefore outlive them
  // unchanged.
  ASSERT_TRUE(std::regex_search(configVersion, version, std::regex(R"re(set\(PACKAGE_VERSION "([^"]*)"\))re")))
      << "no PACKAGE_VERSION in the installed ZarvoReceiveConfigVersion.cmake:\n"
      << configVersion;
  EXPECT_EQ(version[1].str(), kVersion) << "the CMake package";

  CommandResult pkgConfig =
      testing::runCommand({"pkg-config", "--modversion", "zarvo-receive"},
                          {.environment = {{"PKG_CONFIG_PATH", libraryDirectory + "/pkgconfig"}}});
  // By now the CMake package has been checked, so only the pkg-config half is skipped.
  if (pkgConfig.exitStatus == -1) GTEST_SKIP() << "pkg-config is not installed";
  ASSERT_EQ(pkgConfig.exitStatus, 0) << pkgConfig.standardError;
  // pkg-config ends its answer with a newline, hence the one added here.
  EXPECT_EQ(pkgConfig.standardOutput, std::string(kVersion) + "\n") << "the pkg-config file";
}

TEST(InstalledCommandsTest, NeitherCommandCarriesAnRPathOrLoadsALibraryOfOurs) {
  for (const char* command : {"bin/zarvo-share", "bin/zarvo-receive"}) {
    SCOPED_TRACE(command);
    // A failed ASSERT in the helper leaves only the helper, so the second command is checked even
    // when the first fails.
    expectNoRunPath(testing::installedProgram(command));
  }
}

}  // namespace
}  // namespace zarvo
