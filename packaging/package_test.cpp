// The Debian package that the suite built with cpack (the build_package test): what it
// holds, its control fields, its programs' hardening, what lintian says of it, and a
// life in a throwaway root: installed there with dpkg, its zarvo-share shares from
// there with the bundle and helper the package put there, and purged without a trace.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "handoff_format/hand_off_link.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

const fs::path kInstalled = ZARVO_INSTALLED_PREFIX;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The one package in the directory that cpack wrote it to.
fs::path builtPackage() {
  std::vector<fs::path> packages;
  for (const fs::directory_entry& entry : fs::directory_iterator(ZARVO_PACKAGE_DIRECTORY)) {
    if (entry.path().extension() == ".deb") packages.push_back(entry.path());
  }
  EXPECT_EQ(packages.size(), 1u);
  return packages.empty() ? fs::path() : packages.front();
}

// One line of `dpkg-deb --contents`.
struct PackagedFile {
  std::string mode;   // "-rwxr-xr-x", "drwxr-xr-x".
  std::string owner;  // "root/root".
  std::string path;   // "usr/bin/zarvo-share", without "./" and a directory's last "/".
};

std::vector<PackagedFile> packageContents(const fs::path& package) {
  CommandResult listed = testing::runCommand({"dpkg-deb", "--contents", package.string()});
  EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
  std::vector<PackagedFile> files;
  const std::regex line(R"(^(\S+) (\S+) +\d+ \S+ \S+ \./(.*?)/?$)");
  for (const std::string& text : lines(listed.standardOutput)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, line)) << text;
    if (!match.empty() && !match[3].str().empty()) files.push_back({match[1], match[2], match[3]});
  }
  return files;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("dpkg-deb") || !testing::onPath("dpkg")) GTEST_SKIP() << "dpkg is not installed";
    package = builtPackage();
    ASSERT_FALSE(package.empty()) << "no package in " << ZARVO_PACKAGE_DIRECTORY;
  }

  std::string field(const std::string& name) const {
    CommandResult result = testing::runCommand({"dpkg-deb", "--field", package.string(), name});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardOutput;
  }

  fs::path package;
};

// The one directory outside /usr that the package installs into: Chromium's place for
// native messaging hosts, which an installation into a prefix has below it.
constexpr std::string_view kChromiumHosts = "etc/chromium/native-messaging-hosts";

// The package holds what the install rules install, under /usr, nothing else, but for
// the browser host's manifest for Chromium in /etc.
TEST_F(PackageTest, HoldsWhatTheInstallRulesInstallUnderUsr) {
  std::set<std::string> packaged;
  for (const PackagedFile& file : packageContents(package)) {
    SCOPED_TRACE(file.path);
    EXPECT_TRUE(file.path == "usr" || file.path.starts_with("usr/") ||
                std::string_view(kChromiumHosts).starts_with(file.path) ||
                file.path.starts_with(std::string(kChromiumHosts) + "/"));
    EXPECT_EQ(file.owner, "root/root");
    if (file.mode[0] == 'd') continue;
    packaged.insert(file.path);
    bool program = file.path.starts_with("usr/bin/") || file.path.starts_with("usr/libexec/");
    EXPECT_EQ(file.mode, program ? "-rwxr-xr-x" : "-rw-r--r--");
  }
  std::set<std::string> installed;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kInstalled)) {
    if (entry.is_directory()) continue;
    const std::string path = fs::relative(entry.path(), kInstalled).string();
    installed.insert(path.starts_with(kChromiumHosts) ? path : "usr/" + path);
  }
  // The suite's installation registers its desktop entries, as a home install does; the
  // package leaves that to desktop-file-utils' trigger where it is installed.
  EXPECT_EQ(installed.erase("usr/share/applications/mimeinfo.cache"), 1u);
  EXPECT_FALSE(packaged.contains("usr/share/applications/mimeinfo.cache"));
  EXPECT_EQ(packaged, installed);

  std::vector<std::string> expected = {
      "usr/bin/zarvo-share",
      "usr/libexec/zarvo-share/zarvo-notify",
      "usr/share/zarvo-share/bundle/Info.plist",
      "usr/share/zarvo-share/bundle/ZarvoShare.entitlements",
      "usr/share/applications/zarvo-share.desktop",
      "usr/share/Thunar/sendto/zarvo-share.desktop",
      "usr/share/kio/servicemenus/zarvo-share.desktop",
      // Where Nemo, libfm's file managers (and caja-actions), and AppStream look.
      "usr/share/nemo/actions/zarvo-share.nemo_action",
      "usr/share/file-manager/actions/zarvo-share.desktop",
      "usr/share/metainfo/org.example.zarvo_share.metainfo.xml",
      "usr/share/man/man1/zarvo-share.1.gz",
      "usr/share/bash-completion/completions/zarvo-share",
      "usr/share/zsh/vendor-completions/_zarvo-share",
      "usr/share/doc/" ZARVO_PACKAGE_NAME "/copyright",
      "usr/share/doc/" ZARVO_PACKAGE_NAME "/changelog.gz",
  };
  // The browser extension, its host, and the host's manifests where each browser looks.
  expected.insert(
      expected.end(),
      {"usr/libexec/zarvo-share/zarvo-native-messaging-host", std::string(kChromiumHosts) + "/zarvo.share.json",
       "usr/lib/mozilla/native-messaging-hosts/zarvo.share.json",
       "usr/share/zarvo-share/browser-extension/manifest.json", "usr/share/zarvo-share/browser-extension/background.js",
       "usr/share/zarvo-share/browser-extension/share_contexts.js"});
  // Every command comes with its manual page and completions.
  for (const std::string& file : packaged) {
    if (!file.starts_with("usr/bin/")) continue;
    std::string command = fs::path(file).filename().string();
    expected.insert(expected.end(),
                    {"usr/share/man/man1/" + command + ".1.gz", "usr/share/bash-completion/completions/" + command,
                     "usr/share/zsh/vendor-completions/_" + command});
  }
  // Nautilus loads extensions from its own directory only.
  if (testing::onPath("pkg-config")) {
    CommandResult directory = testing::runCommand({"pkg-config", "--variable=extensiondir", "libnautilus-extension-4"});
    std::string extensions = directory.standardOutput.substr(0, directory.standardOutput.find('\n'));
    EXPECT_TRUE(extensions.starts_with("/usr/")) << extensions;
    expected.push_back(extensions.substr(1) + "/libzarvo-share-nautilus.so");
  }
  for (const std::string& file : expected) EXPECT_TRUE(packaged.contains(file)) << file;
}

// The browsers' manifests of the host name it where the package installs it.
TEST_F(PackageTest, TheBrowserHostsManifestsNameThePackagedHost) {
  testing::TemporaryDirectory root;
  ASSERT_EQ(testing::runCommand({"dpkg-deb", "--extract", package.string(), root.path().string()}).exitStatus, 0);
  for (const char* manifest : {"etc/chromium/native-messaging-hosts/zarvo.share.json",
                               "usr/lib/mozilla/native-messaging-hosts/zarvo.share.json"}) {
    SCOPED_TRACE(manifest);
    nlohmann::json parsed = nlohmann::json::parse(testing::readFile(root.path() / manifest), nullptr, false);
    EXPECT_EQ(parsed["path"], "/usr/libexec/zarvo-share/zarvo-native-messaging-host");
  }
  EXPECT_NE(testing::runCommand({"dpkg-deb", "--info", package.string(), "conffiles"})
                .standardOutput.find("/etc/chromium/native-messaging-hosts/zarvo.share.json"),
            std::string::npos)
      << "a file in /etc is the administrator's to change";
}

TEST_F(PackageTest, ControlFieldsComeFromTheProjectAndTheLinker) {
  EXPECT_EQ(field("Package"), ZARVO_PACKAGE_NAME "\n");
  EXPECT_EQ(field("Version"), ZARVO_VERSION "\n");
  EXPECT_EQ(field("Architecture"), testing::runCommand({"dpkg", "--print-architecture"}).standardOutput);
  EXPECT_EQ(field("Section"), "utils\n");
  EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex("[^<>\n]+ <[^@<>\\s]+@[^@<>\\s]+>\n")))
      << field("Maintainer");
  // dpkg-shlibdeps on the programs: the C library, and the libraries each one links.
  std::string depends = field("Depends");
  for (const char* library : {"libc6 (>= ", "liburiparser1 (>= ", "libplist3 (>= ", "libglib2.0-0 (>= "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  EXPECT_EQ(field("Recommends"), "xdg-utils\n");
  EXPECT_EQ(field("Suggests"), "liburiparser-dev\n");
  std::vector<std::string> description = lines(field("Description"));
  ASSERT_GT(description.size(), 3u);
  EXPECT_EQ(description[0], "share files, links and text with the Zarvo application");
  for (std::size_t i = 1; i < description.size(); ++i) {
    EXPECT_EQ(description[i].rfind(" ", 0), 0u) << description[i];
    EXPECT_LE(description[i].size(), 80u) << description[i];
  }
}

TEST_F(PackageTest, HasNoMaintainerScripts) {
  CommandResult members =
      testing::runCommand({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -t", "sh", package.string()});
  ASSERT_EQ(members.exitStatus, 0) << members.standardError;
  std::vector<std::string> listed = lines(members.standardOutput);
  std::set<std::string> names(listed.begin(), listed.end());
  names.erase("./");
  // The list of conffiles is no script.
  EXPECT_EQ(names, (std::set<std::string>{"./control", "./md5sums", "./conffiles"}));
}

// Every program is stripped, position-independent, and links with RELRO and BIND_NOW;
// so is the one shared object, Nautilus's extension module.
TEST_F(PackageTest, ProgramsAreStrippedAndHardened) {
  if (!testing::onPath("readelf")) GTEST_SKIP() << "readelf (package binutils) is not installed";
  testing::TemporaryDirectory root;
  ASSERT_EQ(testing::runCommand({"dpkg-deb", "--extract", package.string(), root.path().string()}).exitStatus, 0);
  std::vector<fs::path> programs;
  for (const char* directory : {"usr/bin", "usr/libexec"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path() / directory)) {
      if (entry.is_regular_file()) programs.push_back(entry.path());
    }
  }
  ASSERT_GE(programs.size(), 2u);
  std::size_t sharedObjects = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path() / "usr/lib")) {
    if (entry.path().extension() != ".so") continue;
    programs.push_back(entry.path());
    ++sharedObjects;
  }
  EXPECT_EQ(sharedObjects, 1u);
  for (const fs::path& program : programs) {
    SCOPED_TRACE(program.filename());
    auto readelf = [&program](const char* what) {
      return testing::runCommand({"readelf", "-W", what, program.string()}).standardOutput;
    };
    EXPECT_NE(readelf("--file-header")
                  .find(program.extension() == ".so" ? "DYN (Shared object file)"
                                                     : "DYN (Position-Independent Executable file)"),
              std::string::npos);
    std::string sections = readelf("--section-headers");
    EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << "not stripped";
    EXPECT_EQ(sections.find(" .debug_"), std::string::npos) << "debugging information";
    EXPECT_NE(readelf("--program-headers").find("GNU_RELRO"), std::string::npos);
    EXPECT_TRUE(std::regex_search(readelf("--dynamic"), std::regex(R"(\(FLAGS_1\)\s+Flags: NOW)")));
  }
}

TEST_F(PackageTest, LintianFindsNoErrorsAndNoWarnings) {
  if (!testing::onPath("lintian")) GTEST_SKIP() << "lintian is not installed";
  // lintian leaves files of its ELF cache (mldbm-elf-*) in TMPDIR: one of the test's own.
  testing::TemporaryDirectory temporary;
  CommandResult result =
      testing::runCommand({"lintian", "--fail-on", "error,warning", package.string()},
                          {.environment = {{"TMPDIR", temporary.path().string()}}, .timeout = std::chrono::minutes(5)});
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  for (const std::string& line : lines(result.standardOutput)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// A root of its own with an empty dpkg database, as dpkg --root needs it; dpkg writes
// its log to the host's /var/log unless told otherwise.
class ThrowawayRootTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root installs need root (as the suite runs in CI)";
    fs::create_directories(root() / "var/lib/dpkg/info");
    fs::create_directories(root() / "var/lib/dpkg/updates");
    std::ofstream(root() / "var/lib/dpkg/status");
  }

  fs::path root() const { return directory.path() / "root"; }

  CommandResult dpkg(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{"dpkg", "--root=" + root().string(), "--log=/dev/null"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv, {.timeout = std::chrono::minutes(2)});
  }

  testing::TemporaryDirectory directory;
};

TEST_F(ThrowawayRootTest, InstallsSharesFromThereAndPurgesWithoutATrace) {
  CommandResult installed = dpkg({"--force-depends", "--install", package.string()});
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
  std::string listed = dpkg({"--listfiles", ZARVO_PACKAGE_NAME}).standardOutput;
  EXPECT_NE(listed.find("/usr/share/zarvo-share/bundle/Info.plist\n"), std::string::npos) << listed;

  // The root's zarvo-share shares a text and a --data file.
  testing::TemporaryDataHome home;
  fs::path work = directory.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "opener") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (work / "opened").string() << "'\n";
  fs::permissions(work / "opener", fs::perms::owner_all);
  const std::string bytes("\x89PNG\r\n\x1a\n\0 bytes", 15);
  std::ofstream(work / "photo.png", std::ios::binary) << bytes;
  const std::vector<std::string> share{
      (root() / "usr/bin/zarvo-share").string(),    "--opener", (work / "opener").string(), "a note", "--data",
      "public.png=" + (work / "photo.png").string()};
  CommandResult shared = testing::runCommand(share);
  ASSERT_EQ(shared.exitStatus, 0) << shared.standardOutput << shared.standardError;
  std::ifstream opened(work / "opened");
  std::string link;
  ASSERT_TRUE(std::getline(opened, link));
  json manifest = json::parse(testing::readFile(manifestPathOfHandOffLink(link).value_or("")));
  EXPECT_EQ(manifest["text"], json({"a note"}));
  ASSERT_EQ(manifest["files"].size(), 1u);
  fs::path stored = manifest["files"][0].get<std::string>();
  EXPECT_EQ(stored.parent_path(), home.shareDirectory());
  EXPECT_EQ(stored.extension(), ".png");
  EXPECT_EQ(testing::readFile(stored), bytes);

  // It read the bundle where the package put it (its entitlements first, for the
  // sandbox, then its Info.plist): without it, it cannot start.
  fs::path bundle = root() / "usr/share/zarvo-share/bundle";
  fs::rename(bundle, directory.path() / "bundle-away");
  CommandResult withoutBundle = testing::runCommand(share);
  fs::rename(directory.path() / "bundle-away", bundle);
  EXPECT_EQ(withoutBundle.exitStatus, 1);
  EXPECT_NE(withoutBundle.standardError.find("zarvo-share: " + bundle.string() + "/"), std::string::npos)
      << withoutBundle.standardError;

  // And the notification helper where the package put it.
  if (testing::onPath("dbus-run-session")) {
    std::vector<std::string> notified{"dbus-run-session",
                                      "--",
                                      ZARVO_RECORDING_NOTIFICATION_SERVICE,
                                      "--record",
                                      (work / "notifications").string(),
                                      "--"};
    notified.insert(notified.end(), share.begin(), share.end());
    notified.push_back("--notify");
    EXPECT_EQ(testing::runCommand(notified).exitStatus, 0);
    EXPECT_NE(testing::readFile(work / "notifications").find(R"("summary":"Shared with Zarvo")"), std::string::npos);
  }

  CommandResult purged = dpkg({"--purge", ZARVO_PACKAGE_NAME});
  ASSERT_EQ(purged.exitStatus, 0) << purged.standardOutput << purged.standardError;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root())) {
    std::string path = fs::relative(entry.path(), root()).string();
    EXPECT_TRUE(path == "var" || path == "var/lib" || path == "var/lib/dpkg" || path.starts_with("var/lib/dpkg/"))
        << "left behind: " << path;
  }
}

}  // namespace
}  // namespace zarvo
