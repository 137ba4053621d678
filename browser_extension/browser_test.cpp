// The extension in a real browser: Debian's Chromium, headless, with a profile of the
// test's own, the installed extension folder loaded, and the installed host's manifest
// in the profile's NativeMessagingHosts, driven through the DevTools protocol
// (chromium_session.py). In the extension's service worker, the table of contexts runs,
// and the extension's share() of a page, a link, a selection and images served from a
// localhost site each arrive whole at zarvo-receive --exec, registered as the zarvo:
// handler of a desktop of the test's own, with the extension's notice telling the same;
// and once the host's manifest is gone, the notice says what to install. Skipped where
// Chromium cannot start; failed where it starts but the extension or its worker cannot
// be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/process.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The system's programs only: nothing of the test's own is found on PATH.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// What a share should bring the handler: its texts, links and stored files' bytes.
struct Expected {
  std::string name;
  std::vector<std::string> text;
  std::vector<std::string> urls;
  std::vector<std::string> fileBytes;
  // The stored file's extension, when there is one.
  std::string extension;
  // A part of the notice's message.
  std::string notice;
};

// A share as the handler got it: zarvo-receive's JSON, with each file's bytes.
struct Received {
  std::vector<std::string> text;
  std::vector<std::string> urls;
  std::vector<std::string> fileBytes;
  std::vector<std::string> extensions;
};

std::vector<Received> receivedIn(const fs::path& records) {
  std::vector<Received> all;
  for (const fs::directory_entry& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() != ".json") continue;
    json share = json::parse(testing::readFile(entry.path()), nullptr, false);
    Received received{
        share["text"].get<std::vector<std::string>>(), share["urls"].get<std::vector<std::string>>(), {}, {}};
    for (const json& file : share["files"]) {
      const fs::path path = file.get<std::string>();
      received.fileBytes.push_back(testing::readFile(path));
      received.extensions.push_back(path.extension().string());
    }
    all.push_back(std::move(received));
  }
  return all;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<fs::path> found = findProgram("chromium");
    if (!found) GTEST_SKIP() << "chromium is not installed";
    chromium = *found;
    if (!testing::onPath("xdg-open") || !testing::onPath("xdg-mime")) {
      GTEST_SKIP() << "xdg-open and xdg-mime (xdg-utils) are not installed";
    }
    fs::create_directories(records());
    fs::create_directories(desktop.root() / "tmp");
    // zarvo-receive --exec hands the share to the recorder, which keeps it whole at once.
    const fs::path recorder = desktop.root() / "record-share";
    std::ofstream(recorder) << "#!/bin/sh\nrecord=$(mktemp '" << records().string()
                            << "/share.XXXXXX') && cat > \"$record\" && mv \"$record\" \"$record.json\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    environment = desktop.environment(testing::TemporaryDesktop::Display::named, {}, kSystemPath);
    // Chromium leaves files in the temporary directory: the test's own.
    environment["TMPDIR"] = (desktop.root() / "tmp").string();
    desktop.writeHandlerEntry("zarvo-test-handler.desktop",
                              testing::installedProgram("bin/zarvo-receive") + " --exec " + recorder.string() + " %u");
    testing::CommandResult registered = testing::runCommand(
        {"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"}, {.environment = environment});
    ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;

    // The installed host's manifest, where Chromium looks in its profile.
    fs::create_directories(hostManifest().parent_path());
    fs::copy_file(testing::installedPrefix() + "/etc/chromium/native-messaging-hosts/" ZARVO_NATIVE_HOST_NAME ".json",
                  hostManifest());
  }

  fs::path records() const { return desktop.root() / "records"; }
  fs::path profile() const { return desktop.root() / "profile"; }
  fs::path site() const { return desktop.root() / "site"; }
  fs::path hostManifest() const { return profile() / "NativeMessagingHosts" / ZARVO_NATIVE_HOST_NAME ".json"; }

  testing::TemporaryDesktop desktop;
  fs::path chromium;
  std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(BrowserTest, EachContextTheExtensionSharesArrivesWhole) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + testing::binaryBytes(4096);
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)";
  fs::create_directories(site());
  std::ofstream(site() / "page.html") << "<!doctype html><title>A page</title><p>words on the page</p>";
  std::ofstream(site() / "cors-image.png", std::ios::binary) << png;
  std::ofstream(site() / "cors-drawing.svg", std::ios::binary) << svg;
  std::ofstream(site() / "private.png", std::ios::binary) << png;
  // A byte more than the extension shares as an image.
  std::ofstream(site() / "cors-large.png", std::ios::binary) << std::string(32 * 1024 * 1024 + 1, 'x');

  testing::CommandResult session = testing::runCommand(
      {"/usr/bin/python3", ZARVO_BROWSER_EXTENSION_SOURCE "/chromium_session.py", "--chromium", chromium.string(),
       "--extension", testing::installedPrefix() + "/share/zarvo-share/browser-extension", "--extension-id",
       ZARVO_CHROMIUM_EXTENSION_ID, "--profile", profile().string(), "--host-manifest", hostManifest().string(),
       "--site", site().string(), "--table", ZARVO_BROWSER_EXTENSION_SOURCE "/share_contexts_test.js", "--log",
       (desktop.root() / "chromium.log").string()},
      {.environment = environment, .timeout = std::chrono::minutes(10)});
  ASSERT_EQ(session.exitStatus, 0) << session.standardError;
  const json results = json::parse(session.standardOutput, nullptr, false);
  ASSERT_TRUE(results.is_object()) << session.standardOutput << session.standardError;
  if (results.contains("skip")) GTEST_SKIP() << results["skip"].get<std::string>();
  ASSERT_FALSE(results.contains("error")) << results["error"] << "\n"
                                          << testing::readFile(desktop.root() / "chromium.log");

  EXPECT_EQ(results["worker"], "chrome-extension://" ZARVO_CHROMIUM_EXTENSION_ID "/background.js")
      << "the ID that the manifest's key gives is the one the host's manifest allows";
  EXPECT_GT(results["table"]["count"].get<int>(), 0);
  EXPECT_EQ(results["table"]["failures"], json::array()) << results["table"]["failures"].dump(2);

  const std::string base = results["base"];
  const std::string page = base + "/page.html";
  const std::vector<Expected> expected = {
      {"page", {}, {page}, {}, "", "Handed off a link"},
      {"link", {}, {base + "/elsewhere?x=1&y=2"}, {}, "", "Handed off a link"},
      {"selection", {"words on the page\nand a second line"}, {page}, {}, "", "Handed off a text and a link"},
      {"png image", {}, {}, {png}, ".png", "Handed off an image"},
      {"svg image", {}, {}, {svg}, ".svg", "Handed off an image"},
      {"image no other origin may fetch",
       {},
       {base + "/private.png"},
       {},
       "",
       "Handed off a link. The image was shared as its link: it could not be fetched"},
      {"image too large",
       {},
       {base + "/cors-large.png"},
       {},
       "",
       "Handed off a link. The image was shared as its link: it is larger than the 32 MiB shared as an image "
       "(33554433 bytes)."},
  };
  std::vector<Received> received = receivedIn(records());
  EXPECT_EQ(received.size(), expected.size()) << "one share for each, and none when no host is installed";
  for (const Expected& share : expected) {
    SCOPED_TRACE(share.name);
    const json& result = results["shares"][share.name];
    EXPECT_EQ(result["answer"]["outcome"], "handedOff") << result.dump();
    EXPECT_EQ(result["notice"]["title"], "Shared with Zarvo") << result.dump();
    EXPECT_NE(result["notice"]["message"].get<std::string>().find(share.notice), std::string::npos) << result.dump();
    auto arrived = std::find_if(received.begin(), received.end(), [&](const Received& got) {
      return got.text == share.text && got.urls == share.urls && got.fileBytes == share.fileBytes;
    });
    ASSERT_NE(arrived, received.end()) << "it did not arrive whole";
    if (!share.extension.empty()) {
      EXPECT_EQ(arrived->extensions, std::vector<std::string>{share.extension});
    }
  }

  const json& none = results["shares"]["no host installed"];
  EXPECT_EQ(none["error"], "Specified native messaging host not found.") << none.dump();
  EXPECT_EQ(none["notice"]["title"], "Not shared with Zarvo");
  EXPECT_NE(none["notice"]["message"].get<std::string>().find("install the zarvo-share package"), std::string::npos)
      << none.dump();
}

}  // namespace
}  // namespace zarvo
