// The installed native messaging host against a browser that the test plays: each case
// starts the host with pipes, as Chromium or Firefox do, with the caller's arguments
// and the bytes a browser would write, reads the answer as a browser reads it (a 32-bit
// length in this machine's order, then exactly that much JSON, at most 1 MB, and
// nothing after it), and checks at a zarvo-receive registered as the zarvo: handler, in
// a desktop of the case's own, what arrived: the whole share, or nothing at all; and
// never a local file, whatever the page sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "native_messaging_host/native_message.h"
#include "native_messaging_host/share_request.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;

const std::string kHostName = ZARVO_NATIVE_HOST_NAME;
// The system's programs only: nothing of the test's own is found on PATH.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";
const std::string kOrigin = std::string("chrome-extension://") + ZARVO_CHROMIUM_EXTENSION_ID + "/";

std::string installedHost() {
  return testing::installedProgram(std::string(ZARVO_HELPER_DIRECTORY) + "/zarvo-native-messaging-host");
}

std::string firefoxManifest() {
  return testing::installedPrefix() + "/lib/mozilla/native-messaging-hosts/" + kHostName + ".json";
}

std::vector<std::string> chromiumCaller() { return {kOrigin}; }
std::vector<std::string> firefoxCaller() { return {firefoxManifest(), ZARVO_FIREFOX_EXTENSION_ID}; }

// A message as a browser frames it: its length in this machine's byte order, then it.
std::string framed(std::string_view body, std::optional<std::uint32_t> length = std::nullopt) {
  const std::uint32_t said = length.value_or(static_cast<std::uint32_t>(body.size()));
  std::string frame(sizeof said, '\0');
  std::memcpy(frame.data(), &said, sizeof said);
  return frame.append(body);
}

std::string base64Of(const std::string& bytes) {
  CommandResult encoded = testing::runCommand({"base64", "-w0"}, {.standardInput = bytes});
  EXPECT_EQ(encoded.exitStatus, 0) << encoded.standardError;
  return encoded.standardOutput;
}

std::string imageMessage(const std::string& type, const std::string& bytes) {
  return json{{"image", {{"type", type}, {"base64", base64Of(bytes)}}}}.dump();
}

// An image message of exactly `size` bytes, its image's bytes filling what the rest
// leaves: for the edge of the host's limit.
std::string imageMessageOfSize(std::size_t size, std::string& bytes) {
  const std::size_t frame = imageMessage("public.png", "").size();
  bytes = testing::binaryBytes((size - frame) / 4 * 3);
  std::string message = imageMessage("public.png", bytes);
  // The image's base64 comes in fours: what is left over is made up with spaces, which
  // JSON allows between its tokens.
  message.insert(message.size() - 1, size - message.size(), ' ');
  return message;
}

// The answer as a browser reads it: exactly one message, whose length is all that
// follows; none when the output is not that.
std::optional<json> answerIn(const std::string& output) {
  std::uint32_t length = 0;
  if (output.size() < sizeof length) return std::nullopt;
  std::memcpy(&length, output.data(), sizeof length);
  if (length > kAnswerLimit || output.size() - sizeof length != length) return std::nullopt;
  json answer = json::parse(output.substr(sizeof length), nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer["outcome"].is_string() || !answer["message"].is_string()) return std::nullopt;
  return answer;
}

// What the handler received, as zarvo-receive --json prints it, with each stored file's
// bytes.
struct Arrived {
  json share;
  std::vector<std::string> fileBytes;
};

class NativeMessagingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("xdg-open") || !testing::onPath("xdg-mime")) {
      GTEST_SKIP() << "xdg-open and xdg-mime (xdg-utils) are not installed";
    }
    // zarvo-receive, registered as the handler, writes what it received whole at once.
    received = desktop.root() / "received.json";
    const fs::path handler = desktop.root() / "receive-into-file";
    std::ofstream(handler) << "#!/bin/sh\n'" << testing::installedProgram("bin/zarvo-receive") << "' --json \"$1\" > '"
                           << received.string() << ".part' && mv '" << received.string() << ".part' '"
                           << received.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    environment = desktop.environment(testing::TemporaryDesktop::Display::named, {}, kSystemPath);
    desktop.writeHandlerEntry("zarvo-test-handler.desktop", handler.string() + " %u");
    CommandResult registered = testing::runCommand(
        {"xdg-mime", "default", "zarvo-test-handler.desktop", "x-scheme-handler/zarvo"}, {.environment = environment});
    ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
    // A private key in the home, which no message may share.
    fs::create_directories(desktop.home() / ".ssh");
    std::ofstream(desktop.home() / ".ssh/id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  }

  // Waited for until it ends: a message at the limit takes a sanitized build's host tens
  // of seconds to read on a busy machine, so the guard only keeps a host that hangs from
  // outliving the suite's own time-out.
  CommandResult runHost(const std::string& program, const std::vector<std::string>& caller, const std::string& input) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), caller.begin(), caller.end());
    return testing::runCommand(
        argv, {.environment = environment, .standardInput = input, .timeout = std::chrono::minutes(5)});
  }

  // What arrived at the handler, once the host has answered; none when nothing did, in
  // which case nothing at all was written into the share directory.
  std::optional<Arrived> arrived() {
    if (!fs::exists(received)) {
      EXPECT_FALSE(fs::exists(desktop.shareDirectory()) && !fs::is_empty(desktop.shareDirectory()))
          << "a share was written that nobody received";
      return std::nullopt;
    }
    Arrived what{json::parse(testing::readFile(received), nullptr, false), {}};
    for (const json& file : what.share["files"]) {
      const fs::path path = file.get<std::string>();
      EXPECT_EQ(path.parent_path(), desktop.shareDirectory())
          << "a file that is not a stored copy was shared: " << path;
      what.fileBytes.push_back(testing::readFile(path));
    }
    return what;
  }

  testing::TemporaryDesktop desktop;
  fs::path received;
  std::map<std::string, std::optional<std::string>> environment;
};

// What a case expects to arrive: the share's texts, links, and stored files by their
// extension and bytes.
struct Share {
  std::vector<std::string> text;
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, std::string>> files{};
};

struct Case {
  std::string name;
  std::vector<std::string> caller;
  std::string input;
  std::string outcome;
  // A part of the answer's message.
  std::string says;
  std::optional<Share> share;
};

// `home` is the desktop's, where a private key lies.
std::vector<Case> cases(const fs::path& home) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + testing::binaryBytes(300);
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + testing::binaryBytes(200);
  const std::string gif = "GIF89a" + testing::binaryBytes(100);
  const std::string webp = "RIFF\x20\0\0\0WEBPVP8 " + testing::binaryBytes(100);
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)";
  const std::string page = "https://example.com/a%20page?x=1&y=2#top";
  const std::string link = "http://example.org/link";
  const std::string longest(kArgumentLimit, 't');
  const std::string key = (home / ".ssh/id_rsa").string();
  std::string largest;
  std::string atLimit = imageMessageOfSize(kMessageLimit, largest);
  std::string unused;
  std::string pastLimit = imageMessageOfSize(kMessageLimit + 1, unused);

  auto message = [](const json& body) { return framed(body.dump()); };
  return {
      {"a page", chromiumCaller(), message({{"url", page}}), "handedOff", "Handed off a link", Share{{}, {page}}},
      {"a link", chromiumCaller(), message({{"url", link}}), "handedOff", "Handed off a link", Share{{}, {link}}},
      {"a selection, with its page", chromiumCaller(), message({{"text", "some words\non two lines"}, {"url", page}}),
       "handedOff", "Handed off a text and a link", Share{{"some words\non two lines"}, {page}}},
      {"a PNG", chromiumCaller(), framed(imageMessage("public.png", png)), "handedOff", "Handed off an image",
       Share{{}, {}, {{"png", png}}}},
      {"a JPEG", chromiumCaller(), framed(imageMessage("public.jpeg", jpeg)), "handedOff", "an image",
       Share{{}, {}, {{"jpeg", jpeg}}}},
      {"a GIF", chromiumCaller(), framed(imageMessage("com.compuserve.gif", gif)), "handedOff", "an image",
       Share{{}, {}, {{"gif", gif}}}},
      {"a WebP", chromiumCaller(), framed(imageMessage("org.webmproject.webp", webp)), "handedOff", "an image",
       Share{{}, {}, {{"webp", webp}}}},
      {"an SVG", chromiumCaller(), framed(imageMessage("public.svg-image", svg)), "handedOff", "an image",
       Share{{}, {}, {{"svg", svg}}}},
      {"an image whose message is as long as a message may be", chromiumCaller(), framed(atLimit), "handedOff",
       "an image", Share{{}, {}, {{"png", largest}}}},
      {"an image too large: its message one byte longer", chromiumCaller(), framed(pastLimit), "refused",
       "The message is 67108865 bytes long, more than the 67108864 bytes it may be", std::nullopt},
      {"a selection naming a file of the system", chromiumCaller(), message({{"text", "/etc/hostname"}}), "handedOff",
       "a text", Share{{"/etc/hostname"}, {}}},
      {"a selection naming a private key", chromiumCaller(), message({{"text", "~/.ssh/id_rsa"}}), "handedOff",
       "a text", Share{{"~/.ssh/id_rsa"}, {}}},
      {"a selection naming a private key by its path", chromiumCaller(), message({{"text", key}}), "handedOff",
       "a text", Share{{key}, {}}},
      {"a selection that is a file URL", chromiumCaller(), message({{"text", "file://" + key}}), "handedOff", "a text",
       Share{{"file://" + key}, {}}},
      {"a selection that reads as an option", chromiumCaller(), message({{"text", "--file=/etc/hostname"}}),
       "handedOff", "a text", Share{{"--file=/etc/hostname"}, {}}},
      {"a selection as long as an argument may be", chromiumCaller(), message({{"text", longest}}), "handedOff",
       "a text", Share{{longest}, {}}},
      {"a selection one byte longer", chromiumCaller(), message({{"text", longest + "t"}}), "refused",
       "The message's \"text\" is 131065 bytes long, more than the 131064 it may be", std::nullopt},
      {"a file: link", chromiumCaller(), message({{"url", "file:///etc/hostname"}}), "refused",
       "The link file:///etc/hostname is not a link to the web: its scheme is file", std::nullopt},
      {"a javascript: link", chromiumCaller(), message({{"url", "javascript:alert(1)"}}), "refused",
       "its scheme is javascript", std::nullopt},
      {"a link that is no URL", chromiumCaller(), message({{"url", "/etc/hostname"}}), "refused",
       "The link /etc/hostname is not an absolute URL", std::nullopt},
      {"an empty object", chromiumCaller(), framed("{}"), "refused", "The message holds nothing to share",
       std::nullopt},
      {"an unknown member", chromiumCaller(), message({{"url", page}, {"file", "/etc/hostname"}}), "refused",
       "The message has an unknown member file", std::nullopt},
      {"an image of an unknown type", chromiumCaller(), framed(imageMessage("public.nonesuch", png)), "refused",
       "The image's type public.nonesuch is not a type identifier zarvo-share knows", std::nullopt},
      {"an image of a type that is no image", chromiumCaller(),
       framed(imageMessage("public.file-url", "file:///etc/hostname")), "refused",
       "The image's type public.file-url is not an image type", std::nullopt},
      {"an image that is not base64", chromiumCaller(), message({{"image", {{"type", "public.png"}, {"base64", "*"}}}}),
       "refused", "The image's \"base64\" is not valid base64", std::nullopt},
      {"a length larger than what follows", chromiumCaller(), framed(R"({"url": "https://example.com/"})", 1000),
       "refused", "The message was cut short: 31 bytes of the 1000 bytes its length says came", std::nullopt},
      {"a length one larger than what follows", chromiumCaller(), framed(R"({"url": "https://example.com/"})", 32),
       "refused", "The message was cut short: 31 bytes of the 32 bytes its length says came", std::nullopt},
      {"a length over the limit", chromiumCaller(), framed("{}", kMessageLimit + 1), "refused",
       "more than the 67108864 bytes it may be", std::nullopt},
      {"a length cut short", chromiumCaller(), std::string("\x10\0", 2), "refused",
       "The message's length was cut short: 2 bytes of its 4 came", std::nullopt},
      {"nothing at all", chromiumCaller(), "", "refused", "The message never came", std::nullopt},
      {"invalid UTF-8", chromiumCaller(), framed("{\"text\": \"caf\xe9\"}"), "refused", "The message is not UTF-8",
       std::nullopt},
      {"not JSON", chromiumCaller(), framed("{\"text\": "), "refused", "The message is not JSON", std::nullopt},
      {"not an object", chromiumCaller(), framed("[\"https://example.com/\"]"), "refused",
       "The message is not a JSON object", std::nullopt},
      {"a second message after the first", chromiumCaller(),
       message({{"url", page}}) + message({{"url", "https://example.com/second"}}), "handedOff", "a link",
       Share{{}, {page}}},
      {"Firefox, with its manifest's path and the extension's ID", firefoxCaller(), message({{"url", page}}),
       "handedOff", "a link", Share{{}, {page}}},
      {"another Chromium extension",
       {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
       message({{"url", page}}),
       "refused",
       "The caller chrome-extension://abcdefghijklmnopabcdefghijklmnop/ is not the Zarvo Share extension, " + kOrigin,
       std::nullopt},
      {"another Firefox extension",
       {firefoxManifest(), "other@example.com"},
       message({{"url", page}}),
       "refused",
       "The caller other@example.com is not the Zarvo Share extension",
       std::nullopt},
      {"Firefox's arguments with another manifest",
       {"/tmp/other.json", ZARVO_FIREFOX_EXTENSION_ID},
       message({{"url", page}}),
       "refused",
       "The caller's manifest /tmp/other.json is not a path to " + kHostName,
       std::nullopt},
      {"no browser at all",
       {},
       message({{"url", page}}),
       "refused",
       "The caller is no browser: it gave 0 arguments",
       std::nullopt},
  };
}

TEST_F(NativeMessagingHostTest, EachMessageIsSharedWholeOrRefusedWithNothingShared) {
  for (const Case& c : cases(desktop.home())) {
    SCOPED_TRACE(c.name);
    fs::remove(received);
    fs::remove_all(desktop.shareDirectory());
    CommandResult result = runHost(installedHost(), c.caller, c.input);
    std::optional<json> answer = answerIn(result.standardOutput);
    EXPECT_TRUE(answer) << "not one message: " << testing::hexBytes(result.standardOutput.substr(0, 64));
    if (!answer) continue;
    EXPECT_EQ((*answer)["outcome"], c.outcome) << (*answer)["message"];
    const std::string said = (*answer)["message"];
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(result.exitStatus, c.share ? 0 : 1) << result.standardError;
    if (!c.share) {
      EXPECT_NE(result.standardError.find(said), std::string::npos) << "a refusal is told on standard error too";
    }
    std::optional<Arrived> what = arrived();
    EXPECT_EQ(what.has_value(), c.share.has_value()) << said;
    if (!what || !c.share) continue;
    EXPECT_EQ(what->share["text"], json(c.share->text));
    EXPECT_EQ(what->share["urls"], json(c.share->urls));
    EXPECT_EQ(what->share["files"].size(), c.share->files.size());
    for (std::size_t i = 0; i < std::min(c.share->files.size(), what->fileBytes.size()); ++i) {
      EXPECT_EQ(fs::path(what->share["files"][i].get<std::string>()).extension(), "." + c.share->files[i].first);
      EXPECT_TRUE(what->fileBytes[i] == c.share->files[i].second) << "the image's bytes arrive whole";
    }
  }
}

// A host installed where no zarvo-share is beside it says so, and shares nothing: it
// never looks for one on PATH.
TEST_F(NativeMessagingHostTest, AHostWithoutZarvoShareBesideItSaysWhatToInstall) {
  testing::TemporaryDirectory prefix;
  const fs::path host = prefix.path() / ZARVO_HELPER_DIRECTORY / "zarvo-native-messaging-host";
  fs::create_directories(host.parent_path());
  fs::copy_file(installedHost(), host);
  environment["PATH"] = fs::path(testing::installedCommand()).parent_path().string() + ":" + kSystemPath;
  CommandResult result = runHost(host.string(), chromiumCaller(), framed(R"({"url": "https://example.com/"})"));
  std::optional<json> answer = answerIn(result.standardOutput);
  ASSERT_TRUE(answer) << testing::hexBytes(result.standardOutput.substr(0, 64));
  EXPECT_EQ((*answer)["outcome"], "failed");
  EXPECT_EQ((*answer)["message"], "zarvo-share is not installed beside the browser's host, at " +
                                      (prefix.path() / "bin/zarvo-share").string() +
                                      ": install the zarvo-share package");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(arrived());
}

// The home install (--prefix ~/.local) puts the host's manifests where the user's
// browsers look, naming the host it installed, and removing what the installation lists
// removes them again. This folder's install rules run as `cmake --install` runs them,
// with the list of what they installed written as it writes install_manifest.txt, but
// beside the test's home rather than into the build tree that other tests install from.
TEST(HostManifestInstallTest, TheHomeInstallPutsTheManifestsWhereTheUsersBrowsersLookAndItsUninstallTakesThem) {
  struct Case {
    const char* name;
    bool configHomeSet;
  };
  for (const Case& c : {Case{"the default configuration home", false}, Case{"XDG_CONFIG_HOME", true}}) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory home;
    const fs::path configHome = c.configHomeSet ? home.path() / "settings" : home.path() / ".config";
    testing::CommandOptions options{.environment = {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}};
    if (c.configHomeSet) options.environment["XDG_CONFIG_HOME"] = configHome.string();
    const fs::path prefix = home.path() / ".local";
    const fs::path script = home.path() / "install.cmake";
    const fs::path listed = home.path() / "install_manifest.txt";
    std::ofstream(script) << "include(\"" ZARVO_BUILD_DIRECTORY "/native_messaging_host/cmake_install.cmake\")\n"
                          << "list(JOIN CMAKE_INSTALL_MANIFEST_FILES \"\\n\" files)\n"
                          << "file(WRITE \"" << listed.string() << "\" \"${files}\\n\")\n";
    CommandResult installed =
        testing::runCommand({"cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P", script.string()}, options);
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;

    const fs::path manifests[] = {configHome / "chromium/NativeMessagingHosts" / (kHostName + ".json"),
                                  home.path() / ".mozilla/native-messaging-hosts" / (kHostName + ".json")};
    for (const fs::path& manifest : manifests) {
      ASSERT_TRUE(fs::is_regular_file(manifest)) << manifest;
      EXPECT_EQ(json::parse(testing::readFile(manifest))["path"],
                (prefix / ZARVO_HELPER_DIRECTORY / "zarvo-native-messaging-host").string());
    }
    CommandResult removed = testing::runCommand({"sh", "-c", "xargs rm -f < \"$1\"", "sh", listed.string()}, options);
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardError;
    for (const fs::path& manifest : manifests) EXPECT_FALSE(fs::exists(manifest)) << manifest;
  }
}

}  // namespace
}  // namespace zarvo
