// The installed zarvo-share run as a user runs it: what each kind of argument becomes,
// the exit statuses, and a real desktop hand-off (the refusals are in edge_test.cpp and
// share_plan_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/url.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_schema.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/reference_checks.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

using nlohmann::json;
using testing::CommandResult;
using testing::readFile;

// A temporary desktop: a data home for the share directory, and an opener script that
// records every link it is given (one per line) and exits with a chosen status.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : work(home.dataHome() / "work") {
    std::filesystem::create_directories(work);
    writeOpener("opener", 0);
  }

  // An opener that appends its arguments to `<name>.log` and exits with `status`.
  std::string writeOpener(const std::string& name, int status, const std::string& extra = "") {
    std::filesystem::path script = work / name;
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << (work / (name + ".log")).string() << "'; done\n"
                          << extra << "exit " << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }

  std::vector<std::string> openedLinks(const std::string& name = "opener") const {
    std::vector<std::string> links;
    std::ifstream log(work / (name + ".log"));
    for (std::string line; std::getline(log, line);) links.push_back(line);
    return links;
  }

  CommandResult share(std::vector<std::string> arguments, std::string standardInput = "") {
    std::vector<std::string> argv{testing::installedCommand(), "--opener", (work / "opener").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}},
                                      .standardInput = std::move(standardInput)});
  }

  // The manifest that the one opened link names.
  json openedManifest() const {
    std::vector<std::string> links = openedLinks();
    EXPECT_EQ(links.size(), 1u);
    if (links.empty()) return nullptr;
    return json::parse(readFile(manifestPathOfHandOffLink(links[0]).value_or("")));
  }

  testing::TemporaryDataHome home;
  std::filesystem::path work;
};

TEST_F(CommandTest, BareItemsAreFilesLinksOrTextInOrder) {
  std::filesystem::path file = work / "report 1.pdf";
  std::ofstream(file) << "%PDF";
  std::filesystem::create_directory(work / "folder");
  CommandResult result = share({file.string(), "https://example.com/a?b=c#d", "a note", (work / "folder").string(),
                                "mailto:someone@example.com", "and/or", "ftp:"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest = openedManifest();
  EXPECT_EQ(manifest["files"], json({file.string(), (work / "folder").string()}));
  EXPECT_EQ(manifest["urls"], json({"https://example.com/a?b=c#d", "mailto:someone@example.com", "ftp:"}));
  EXPECT_EQ(manifest["text"], json({"a note", "and/or"}));
  EXPECT_EQ(manifest["version"], kManifestVersion);
  EXPECT_NE(result.standardOutput.find("Handed off 2 files, 2 texts and 3 links"), std::string::npos)
      << result.standardOutput;

  // A name that holds nothing but reads as a path is a typo: the share is refused whole.
  CommandResult typo = share({"a note", "missing/file.txt"});
  EXPECT_EQ(typo.exitStatus, 2);
  EXPECT_EQ(typo.standardError,
            "zarvo-share: missing/file.txt: No such file or directory; to share it as text, give "
            "--text missing/file.txt\n");
  EXPECT_EQ(openedLinks().size(), 1u) << "nothing more was handed off";
}

// A file URL of this machine, in each way of writing one, is shared as the file it names.
TEST_F(CommandTest, FileURLsOfThisMachineAreSharedAsTheirFiles) {
  std::filesystem::path file = work / "a b%.txt";
  std::ofstream(file) << "x";
  const std::string encoded = (work / "a%20b%25.txt").string();
  CommandResult result = share(
      {"file://" + encoded, "--url", "file://localhost" + encoded, "FILE://LocalHost" + encoded, "file:" + encoded});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest = openedManifest();
  EXPECT_EQ(manifest["files"], json({file.string(), file.string(), file.string(), file.string()}));
  EXPECT_EQ(manifest["urls"], json::array());
}

TEST_F(CommandTest, RelativeFilesAreSharedByTheirAbsolutePath) {
  std::ofstream(work / "notes.txt") << "n";
  std::vector<std::string> argv{testing::installedCommand(), "--opener", (work / "opener").string(), "notes.txt",
                                "./notes.txt"};
  // Run from `work`, as a user in that directory would.
  CommandResult result = testing::runCommand(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work.string(), argv[0], argv[1], argv[2], argv[3], argv[4]},
      {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::string absolute = (work / "notes.txt").string();
  EXPECT_EQ(openedManifest()["files"], json({absolute, absolute}));
}

TEST_F(CommandTest, OptionsForceTheKind) {
  std::ofstream(work / "exists") << "x";
  CommandResult result = share({"--text", (work / "exists").string(), "--text", "https://example.com/as-text", "--url",
                                "https://example.com/as-link", "--file", (work / "exists").string(), "--text", ""});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest = openedManifest();
  EXPECT_EQ(manifest["text"], json({(work / "exists").string(), "https://example.com/as-text", ""}));
  EXPECT_EQ(manifest["urls"], json({"https://example.com/as-link"}));
  EXPECT_EQ(manifest["files"], json({(work / "exists").string()}));
}

TEST_F(CommandTest, DataIsStoredUnderItsTypeFromAFileOrStandardInput) {
  std::string png("\x89PNG\r\n\x1a\n\0\0binary", 17);
  std::ofstream(work / "photo", std::ios::binary) << png;
  CommandResult result = share({"--data", "public.png=" + (work / "photo").string(), "--data", "com.example.raw=-",
                                "--data", "public.plain-text=-"},
                               "from standard input");
  // Standard input can be read only once.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.standardError.find("standard input"), std::string::npos) << result.standardError;

  result = share({"--data", "public.png=" + (work / "photo").string(), "--data", "com.example.raw=-"},
                 "from standard input");
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json files = openedManifest()["files"];
  ASSERT_EQ(files.size(), 2u);
  for (const json& path : files) {
    std::filesystem::path stored = path.get<std::string>();
    EXPECT_EQ(stored.parent_path(), home.shareDirectory());
    EXPECT_TRUE(testing::referenceIsStoredFileName(stored.filename().string(), testing::UUIDKind::random)) << stored;
  }
  EXPECT_TRUE(files[0].get<std::string>().ends_with(".png"));
  EXPECT_TRUE(files[1].get<std::string>().ends_with(".dat"));
  EXPECT_EQ(readFile(files[0].get<std::string>()), png);
  EXPECT_EQ(readFile(files[1].get<std::string>()), "from standard input");
}

TEST_F(CommandTest, ContentTextIsSharedWhenNoAttachmentGivesAnything) {
  CommandResult result = share({"--content-text", "just the item's text"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(openedManifest()["text"], json({"just the item's text"}));
}

TEST_F(CommandTest, JsonAndReportFilePrintTheHostsReport) {
  // Each of the two alone asks for the record of the requests too.
  struct Case {
    const char* what;
    bool json;
    bool report;
  };
  const Case cases[] = {
      {"--json and --report", true, true}, {"--json alone", true, false}, {"--report alone", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path reportFile = work / "report.json";
    std::filesystem::remove(reportFile);
    std::vector<std::string> arguments;
    if (c.json) arguments.push_back("--json");
    if (c.report) arguments.insert(arguments.end(), {"--report", reportFile.string()});
    arguments.push_back("a note");
    std::size_t openedBefore = openedLinks().size();
    CommandResult result = share(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    json printed = json::parse(c.json ? result.standardOutput : readFile(reportFile));
    if (c.json && c.report) {
      EXPECT_EQ(printed, json::parse(readFile(reportFile)));
    }
    EXPECT_EQ(printed["requests"], json::parse(R"([{"attachment":0,"call":"loadItem","type":"public.text"}])"));
    std::vector<std::string> opened = openedLinks();
    ASSERT_EQ(opened.size(), openedBefore + 1);
    EXPECT_EQ(printed["hostOpened"], json({opened.back()}));
    EXPECT_EQ(printed["workspaceOpened"], json::array());
    EXPECT_EQ(printed["completions"], json::parse(R"([{"items":null,"mainThread":true}])"));
  }
}

TEST_F(CommandTest, ExitStatusSaysWhetherTheLinkWasOpened) {
  // The host's opener fails; the workspace, the desktop's application registry, is
  // asked next with the same link and reaches the handler registered in a desktop of
  // the test's own. The failing opener runs once.
  testing::TemporaryDesktop desktop;
  std::string failing = writeOpener("failing", 1);
  std::string handler = writeOpener("handler", 0);
  auto environment = desktop.environment(testing::TemporaryDesktop::Display::none);
  desktop.writeHandlerEntry("zarvo-test-handler.desktop", handler + " %u");
  CommandResult registered = testing::runCommand(
      {"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"}, {.environment = environment});
  ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
  CommandResult result =
      testing::runCommand({testing::installedCommand(), "--opener", failing, "a note"}, {.environment = environment});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  std::vector<std::string> links = openedLinks("failing");
  ASSERT_EQ(links.size(), 1u) << "the opener is run once";
  // The workspace starts the handler detached and answers at once: it runs on its own.
  for (int wait = 0; wait < 2000 && openedLinks("handler").empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(openedLinks("handler"), links) << "the workspace is asked with the same link";

  // With no handler registered, the workspace fails too.
  std::filesystem::remove(desktop.configHome() / "mimeapps.list");
  std::filesystem::remove(desktop.applications() / "zarvo-test-handler.desktop");
  result =
      testing::runCommand({testing::installedCommand(), "--opener", failing, "a note"}, {.environment = environment});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("Not handed off"), std::string::npos) << result.standardError;
  EXPECT_NE(result.standardError.find("no application handles zarvo: links"), std::string::npos)
      << result.standardError;
  EXPECT_EQ(openedLinks("failing").size(), 2u) << "once for each share";
  EXPECT_EQ(openedLinks("handler").size(), 1u);

  // Nothing to share at all is a usage error: the usage lines, and nothing written.
  result = share({});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_TRUE(result.standardError.starts_with("Usage: zarvo-share [OPTION]... [ITEM]...\n")) << result.standardError;
  EXPECT_TRUE(result.standardError.ends_with("\nzarvo-share: nothing to share (see --help)\n")) << result.standardError;
  EXPECT_FALSE(std::filesystem::exists(home.shareDirectory())) << "nothing is written";
  // The item's own text alone is a share, even one that gives nothing.
  result = share({"--content-text", ""});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("Nothing was handed off"), std::string::npos) << result.standardError;
}

// What the opener prints (standard output and error, in order) is shown when it opened
// the link, and when nothing did; when it failed and the desktop's application
// registry started the handler, it is held back and one line says what happened. The
// summary's second line is the link that was opened.
TEST_F(CommandTest, TheOpenersOutputIsShownUnlessTheRegistryOpenedTheLinkAfterItFailed) {
  testing::TemporaryDesktop desktop;
  const auto environment = desktop.environment(testing::TemporaryDesktop::Display::none);
  std::string handler = writeOpener("handler", 0);
  const std::string complaints = "echo 'www-browser: not found'; echo 'no method available' >&2; ";
  std::string succeeding = writeOpener("succeeding", 0, "echo 'Received 1 text'; echo 'a warning' >&2\n");
  std::string failing = writeOpener("failing", 3, complaints + "\n");
  struct Case {
    const char* name;
    std::string opener;
    bool handlerRegistered;
    int status;
    std::string told;  // What standard error holds, in one piece.
  };
  const Case cases[] = {
      {"an opener that opened the link", succeeding, false, 0, "Received 1 text\na warning\n"},
      {"a failing opener, then the registry", failing, true, 0,
       "zarvo-share: the opener " + failing +
           " could not open the link; the desktop's application registry started "
           "its handler\n"},
      {"a failing opener, and no handler", failing, false, 1, "www-browser: not found\nno method available\n"},
  };
  // Confined, the broker runs the opener; unconfined (Landlock made to fail as on a
  // kernel without it), the command does.
  for (bool confined : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (confined ? ", confined" : ", unconfined"));
      for (const char* log : {"succeeding", "failing"}) std::filesystem::remove(work / (std::string(log) + ".log"));
      std::filesystem::remove(desktop.configHome() / "mimeapps.list");
      std::filesystem::remove(desktop.applications() / "zarvo-test-handler.desktop");
      if (c.handlerRegistered) {
        desktop.writeHandlerEntry("zarvo-test-handler.desktop", handler + " %u");
        CommandResult registered =
            testing::runCommand({"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"},
                                {.environment = environment});
        ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
      }
      std::vector<std::string> argv = {testing::installedCommand(), "--opener", c.opener, "a note"};
      if (!confined) argv.insert(argv.begin(), {ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "ENOSYS"});
      CommandResult result = testing::runCommand(argv, {.environment = environment});
      EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
      EXPECT_NE(result.standardError.find(c.told), std::string::npos) << result.standardError;
      EXPECT_EQ(result.standardError.find("www-browser") != std::string::npos, c.status == 1) << result.standardError;
      std::vector<std::string> links = openedLinks(c.opener == succeeding ? "succeeding" : "failing");
      ASSERT_FALSE(links.empty());
      if (c.status == 0) {
        EXPECT_TRUE(result.standardOutput.ends_with(": " + manifestPathOfHandOffLink(links.back()).value_or("") +
                                                    "\nLink: " + links.back() + "\n"))
            << result.standardOutput;
      } else {
        EXPECT_EQ(result.standardOutput, "");
        const std::string manifest = manifestPathOfHandOffLink(links.back()).value_or("");
        EXPECT_TRUE(result.standardError.ends_with("The manifest stays at " + manifest + "; zarvo-receive --consume " +
                                                   manifest + " discards it\n"))
            << result.standardError;
      }
    }
  }
}

// A URL is ASCII: an IRI, as a browser shows one, is refused saying how to give it, and
// given so it is shared as it was given.
TEST_F(CommandTest, AnIRIIsRefusedSayingHowToGiveItAsAURL) {
  struct Case {
    const char* name;
    const char* url;
    int status;
  };
  const Case cases[] = {
      {"a host and a path not in ASCII", "https://例え.jp/パス", 2},
      {"a path not in ASCII", "https://example.com/caf\u00e9", 2},
      {"a query not in ASCII", "https://example.com/?q=\u00fc", 2},
      {"the same, percent-encoded, the host in punycode", "https://xn--r8jz45g.jp/%E3%83%91%E3%82%B9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work / "opener.log");
    CommandResult result = share({"--url", c.url});
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    if (c.status == 0) {
      EXPECT_EQ(openedManifest()["urls"], json({c.url}));
      continue;
    }
    EXPECT_EQ(result.standardError, "zarvo-share: --url " + std::string(c.url) +
                                        ": not a URL: it is not ASCII, as a URL must be; give it percent-encoded "
                                        "(\"/パス\" as /%E3%83%91%E3%82%B9), with its host in punycode (\"例え.jp\" "
                                        "as xn--r8jz45g.jp)\n");
    EXPECT_TRUE(openedLinks().empty());
  }
}

// The base directory rules ignore an XDG variable that is empty or relative: so does
// every program the command runs, which gets none of them (a list, its absolute
// directories only), confined (the broker runs the opener) or not.
TEST_F(CommandTest, TheOpenerGetsNoBaseDirectoryVariableThatIsEmptyOrRelative) {
  std::string opener = writeOpener("environment", 0, "env | grep '^XDG_' | LC_ALL=C sort\n");
  for (bool confined : {true, false}) {
    SCOPED_TRACE(confined ? "confined" : "unconfined");
    std::vector<std::string> argv = {testing::installedCommand(), "--opener", opener, "a note"};
    if (!confined) argv.insert(argv.begin(), {ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "ENOSYS"});
    CommandResult result = testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()},
                                                                      {"XDG_CONFIG_HOME", "rel"},
                                                                      {"XDG_CACHE_HOME", ""},
                                                                      {"XDG_STATE_HOME", "./state"},
                                                                      {"XDG_RUNTIME_DIR", std::nullopt},
                                                                      {"XDG_DATA_DIRS", "rel:/usr/share::also/rel:/x"},
                                                                      {"XDG_CONFIG_DIRS", "rel"}}});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "XDG_DATA_DIRS=/usr/share:/x\nXDG_DATA_HOME=" + home.dataHome().string() + "\n");
  }
}

// JSON carries only UTF-8, so a share directory named otherwise can hold no manifest
// that names it: nothing is shared, and nothing is written there.
TEST_F(CommandTest, AShareDirectoryNotNamedInUTF8TakesNoShare) {
  std::filesystem::path dataHome = work / "caf\xe9";
  std::filesystem::create_directories(dataHome);
  std::ofstream(work / "bytes.bin") << "raw";
  CommandResult result = testing::runCommand({testing::installedCommand(), "--opener", (work / "opener").string(),
                                              "--data", "public.png=" + (work / "bytes.bin").string(), "a note"},
                                             {.environment = {{"XDG_DATA_HOME", dataHome.string()}}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("Nothing was handed off: the share directory \"" + work.string() +
                                      "/caf\\xe9/ZarvoShare\" is not named in UTF-8"),
            std::string::npos)
      << result.standardError;
  EXPECT_TRUE(std::filesystem::is_empty(dataHome)) << "nothing is stored";
  EXPECT_TRUE(openedLinks().empty());
}

TEST_F(CommandTest, AShareThatDoesNotFinishInTimeExitsWithThree) {
  std::string slow = writeOpener("slow", 0, "sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  CommandResult result = testing::runCommand({testing::installedCommand(), "--opener", slow, "--timeout", "0.5", "x"},
                                             {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_NE(result.standardError.find("did not finish within"), std::string::npos) << result.standardError;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the time-out must not wait";
}

TEST_F(CommandTest, HelpDocumentsEveryOptionWithAnExample) {
  CommandResult result = testing::runCommand({testing::installedCommand(), "--help"});
  EXPECT_EQ(result.exitStatus, 0);
  for (const char* option : {"--file", "--url", "--text", "--data", "--content-text", "--opener", "--json", "--report",
                             "--timeout", "--scenario", "zarvo-share report.pdf https://example.com/a"}) {
    EXPECT_NE(result.standardOutput.find(option), std::string::npos) << option;
  }
}

// The desktop's own URL handler: xdg-open finds the handler registered for
// x-scheme-handler/zarvo in a temporary XDG home and runs it with the link.
TEST_F(CommandTest, TheDesktopHandlerReceivesTheLink) {
  if (!std::filesystem::exists("/usr/bin/xdg-open") || !std::filesystem::exists("/usr/bin/xdg-mime")) {
    GTEST_SKIP() << "xdg-utils is not installed";
  }
  std::filesystem::path applications = home.dataHome() / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(home.dataHome() / "config");
  std::string handler = writeOpener("handler", 0);
  std::ofstream(applications / "zarvo-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zarvo test handler\nExec=" << handler
      << " %u\nMimeType=x-scheme-handler/zarvo;\nNoDisplay=true\n";
  std::map<std::string, std::optional<std::string>> desktop = {
      {"XDG_DATA_HOME", home.dataHome().string()},
      {"XDG_CONFIG_HOME", (home.dataHome() / "config").string()},
      {"XDG_DATA_DIRS", home.dataHome().string()},
      {"XDG_CONFIG_DIRS", (home.dataHome() / "config").string()},
      {"HOME", home.dataHome().string()},
      {"DISPLAY", ":0"},
      {"XDG_CURRENT_DESKTOP", std::nullopt},
      {"DESKTOP_SESSION", std::nullopt},
      {"BROWSER", std::nullopt},
  };
  CommandResult registered = testing::runCommand(
      {"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"}, {.environment = desktop});
  ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;

  CommandResult result =
      testing::runCommand({testing::installedCommand(), "a note for the desktop"}, {.environment = desktop});
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  std::vector<std::string> links = openedLinks("handler");
  ASSERT_EQ(links.size(), 1u);
  ASSERT_TRUE(links[0].starts_with("zarvo://share?manifest=" + home.shareDirectory().string() + "/share-"));
  EXPECT_EQ(json::parse(readFile(manifestPathOfHandOffLink(links[0]).value_or("")))["text"],
            json({"a note for the desktop"}));
}

}  // namespace
}  // namespace zarvo
