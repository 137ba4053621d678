// The extension's manifest and the host's installed manifests, as each browser reads
// them. Firefox's side is a test of our reading of Firefox's documented keys (MDN's
// manifest.json reference, as of Firefox 128): the one manifest must carry what Firefox
// requires beside what Chromium does, and nothing Firefox would refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json extensionManifest() { return json::parse(testing::readFile(ZARVO_BROWSER_EXTENSION_SOURCE "/manifest.json")); }

json installedHostManifest(const std::string& directory) {
  return json::parse(
      testing::readFile(testing::installedPrefix() + "/" + directory + "/" ZARVO_NATIVE_HOST_NAME ".json"));
}

std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Our reading of Firefox's documented top-level manifest keys.
const std::set<std::string> kFirefoxManifestKeys = {"action",
                                                    "author",
                                                    "background",
                                                    "browser_action",
                                                    "browser_specific_settings",
                                                    "chrome_settings_overrides",
                                                    "chrome_url_overrides",
                                                    "commands",
                                                    "content_scripts",
                                                    "content_security_policy",
                                                    "declarative_net_request",
                                                    "default_locale",
                                                    "description",
                                                    "developer",
                                                    "devtools_page",
                                                    "dictionaries",
                                                    "externally_connectable",
                                                    "homepage_url",
                                                    "host_permissions",
                                                    "icons",
                                                    "incognito",
                                                    "manifest_version",
                                                    "name",
                                                    "omnibox",
                                                    "optional_host_permissions",
                                                    "optional_permissions",
                                                    "options_page",
                                                    "options_ui",
                                                    "page_action",
                                                    "permissions",
                                                    "protocol_handlers",
                                                    "short_name",
                                                    "sidebar_action",
                                                    "storage",
                                                    "theme",
                                                    "theme_experiment",
                                                    "user_scripts",
                                                    "version",
                                                    "version_name",
                                                    "web_accessible_resources"};

TEST(ExtensionManifestTest, FirefoxFindsWhatItRequiresInOurReadingOfItsDocumentedKeys) {
  const json manifest = extensionManifest();
  for (const std::string& key : keysOf(manifest)) {
    // "key" is Chromium's alone (the public key its ID comes from); Firefox skips a key
    // it does not know, with a warning.
    EXPECT_TRUE(kFirefoxManifestKeys.contains(key) || key == "key") << key;
  }
  EXPECT_EQ(manifest["manifest_version"], 3);

  // Firefox's ID: the one the host's manifest allows, at most 80 characters, in the form
  // of an e-mail address.
  const json& gecko = manifest["browser_specific_settings"]["gecko"];
  EXPECT_EQ(keysOf(gecko), (std::set<std::string>{"id", "strict_min_version"}));
  const std::string id = gecko["id"];
  EXPECT_EQ(id, ZARVO_FIREFOX_EXTENSION_ID);
  EXPECT_LE(id.size(), 80u);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"([A-Za-z0-9._+-]+@[A-Za-z0-9.-]+)"))) << id;
  // optional_host_permissions came in Firefox 128; a background of scripts beside a
  // service worker in 121.
  EXPECT_EQ(gecko["strict_min_version"], "128.0");

  // Firefox runs background scripts, not a service worker: the scripts it loads are
  // what the worker imports, then the worker itself.
  const json& background = manifest["background"];
  EXPECT_EQ(keysOf(background), (std::set<std::string>{"scripts", "service_worker"}));
  EXPECT_EQ(background["scripts"], json::array({"share_contexts.js", background["service_worker"]}));
  EXPECT_NE(
      testing::readFile(ZARVO_BROWSER_EXTENSION_SOURCE "/background.js").find("importScripts(\"share_contexts.js\")"),
      std::string::npos);

  // Permissions that both browsers document, and no more than the extension uses; host
  // access only when asked for.
  EXPECT_EQ(manifest["permissions"], json::array({"contextMenus", "nativeMessaging", "notifications", "activeTab"}));
  EXPECT_FALSE(manifest.contains("host_permissions"));
  EXPECT_EQ(manifest["optional_host_permissions"], json::array({"http://*/*", "https://*/*"}));
  for (const auto& [key, path] : manifest["icons"].items()) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(ZARVO_BROWSER_EXTENSION_SOURCE) / path.get<std::string>())) << path;
  }
}

// Chromium's ID is the first 32 hex digits of the SHA-256 of the manifest's public key,
// each as a letter from a to p: the ID that the host's manifest allows.
TEST(ExtensionManifestTest, ThePublicKeyGivesTheIDTheHostAllows) {
  const std::string key = extensionManifest()["key"];
  testing::CommandResult derived = testing::runCommand(
      {"/usr/bin/python3", "-c",
       "import base64, hashlib, sys\n"
       "digest = hashlib.sha256(base64.b64decode(sys.stdin.read(), validate=True)).hexdigest()[:32]\n"
       "print(''.join(chr(ord('a') + int(c, 16)) for c in digest), end='')\n"},
      {.standardInput = key});
  ASSERT_EQ(derived.exitStatus, 0) << derived.standardError;
  EXPECT_EQ(derived.standardOutput, ZARVO_CHROMIUM_EXTENSION_ID);
}

// The installed host's manifests: each names the installed host by its absolute path,
// is named for the host, and allows the extension alone.
TEST(HostManifestTest, EachBrowsersManifestNamesTheInstalledHostAndAllowsTheExtensionAlone) {
  struct Case {
    const char* browser;
    const char* directory;
    const char* allowed;
    std::string extension;
  };
  const Case cases[] = {
      {"Chromium", "etc/chromium/native-messaging-hosts", "allowed_origins",
       "chrome-extension://" ZARVO_CHROMIUM_EXTENSION_ID "/"},
      {"Firefox", "lib/mozilla/native-messaging-hosts", "allowed_extensions", ZARVO_FIREFOX_EXTENSION_ID},
  };
  // Both browsers' rule for a host's name.
  EXPECT_TRUE(std::regex_match(ZARVO_NATIVE_HOST_NAME, std::regex(R"([a-z0-9_]+(\.[a-z0-9_]+)*)")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const json manifest = installedHostManifest(c.directory);
    EXPECT_EQ(keysOf(manifest), (std::set<std::string>{"name", "description", "path", "type", c.allowed}));
    EXPECT_EQ(manifest["name"], ZARVO_NATIVE_HOST_NAME);
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest[c.allowed], json::array({c.extension}));
    const fs::path host = manifest["path"].get<std::string>();
    EXPECT_TRUE(host.is_absolute()) << host;
    EXPECT_TRUE(fs::equivalent(host, testing::installedProgram("libexec/zarvo-share/zarvo-native-messaging-host")))
        << host;
  }
}

}  // namespace
}  // namespace zarvo
