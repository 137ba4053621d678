// Loading one attachment under the right type and turning what the host delivers into
// at most one payload: one table of provider cases, played through the whole run (the
// manifest and the host's requests show the outcome) and through `loadPayload` alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_schema.h"
#include "platform/main_queue.h"
#include "shell/share_view_controller.h"
#include "testing/file_fixtures.h"
#include "testing/main_queue_runner.h"
#include "testing/once_probe.h"
#include "testing/parsed_url.h"
#include "testing/run_extension.h"
#include "testing/stored_copy_assertion.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Payload = ShareViewController::Payload;
using testing::OnceProbe;
using testing::readFile;
using testing::TemporaryDataHome;

std::optional<LoadedItem> url(const char* string) { return LoadedItem(testing::parsedURL(string)); }
std::optional<LoadedItem> bytes(std::string_view data) { return LoadedItem(Data::copyOf(data)); }
std::optional<LoadedItem> string(std::string text) { return LoadedItem(std::move(text)); }
std::optional<LoadedItem> attributed(std::string text) { return LoadedItem(NSAttributedString(std::move(text))); }

ProviderScript provider(std::vector<std::string> types, std::optional<LoadedItem> item) {
  return ProviderScript{.types = std::move(types), .item = std::move(item)};
}

HostRequest loadItem(std::string type) { return {0, HostRequest::Call::loadItem, std::move(type)}; }
HostRequest dataRepresentation(std::string type) {
  return {0, HostRequest::Call::loadDataRepresentation, std::move(type)};
}

struct ProviderCase {
  const char* name;
  ProviderScript provider;
  // What the host is asked for this attachment, in order.
  std::vector<HostRequest> requests;
  // The payload the attachment becomes (none: it contributes nothing) ...
  std::optional<Payload> payload{};
  // ... or, for raw data, a file stored with this extension holding the provider's data.
  std::optional<std::string> storedExtension{};
};

std::vector<ProviderCase> providerCases() {
  const std::vector<std::string> fileURL{"public.file-url"};
  const std::vector<std::string> webURL{"public.url"};
  const std::vector<std::string> plainText{"public.plain-text"};
  ProviderCase withError{"an item delivered together with an error is converted all the same",
                         provider(plainText, string("despite the error")),
                         {loadItem("public.text")},
                         Payload::text("despite the error")};
  withError.provider.error = true;
  ProviderCase errorOnly{
      "an error without an item gives nothing", provider(plainText, std::nullopt), {loadItem("public.text")}};
  errorOnly.provider.error = true;
  ProviderCase synchronous{"a delivery made inside the request",
                           provider(plainText, string("at once")),
                           {loadItem("public.text")},
                           Payload::text("at once")};
  synchronous.provider.synchronous = true;
  ProviderCase delayed{"a delivery made later",
                       provider(webURL, url("https://example.com/later")),
                       {loadItem("public.url")},
                       Payload::link("https://example.com/later")};
  delayed.provider.delay = std::chrono::milliseconds(20);

  return {
      // Which type is asked for.
      {"file URL and text: asked only as a file URL",
       provider({"public.file-url", "public.plain-text"}, url("file:///tmp/both.txt")),
       {loadItem("public.file-url")},
       Payload::file("/tmp/both.txt")},
      {"file URL and text, and the item is no URL: nothing, and no second request",
       provider({"public.file-url", "public.plain-text"}, string("not a url")),
       {loadItem("public.file-url")}},
      {"URL registered before file URL: still asked as a file URL",
       provider({"public.url", "public.file-url"}, url("file:///tmp/f")),
       {loadItem("public.file-url")},
       Payload::file("/tmp/f")},
      {"text registered before URL: asked as a URL",
       provider({"public.plain-text", "public.url"}, string("https://example.com/t")),
       {loadItem("public.url")},
       Payload::link("https://example.com/t")},
      {"a text type conforming through the registry",
       provider({"public.utf8-plain-text"}, string("utf8")),
       {loadItem("public.text")},
       Payload::text("utf8")},

      // The file-URL branch: every URL is a file, with its path.
      {"file-URL branch: a web URL gives its path",
       provider(fileURL, url("https://example.com/a/b")),
       {loadItem("public.file-url")},
       Payload::file("/a/b")},
      {"file-URL branch: a web URL as a string gives its path",
       provider(fileURL, string("https://example.com/a/b")),
       {loadItem("public.file-url")},
       Payload::file("/a/b")},
      {"file-URL branch: a file URL, percent-decoded",
       provider(fileURL, url("file:///tmp/x%20y")),
       {loadItem("public.file-url")},
       Payload::file("/tmp/x y")},
      {"file-URL branch: a string",
       provider(fileURL, string("file:///tmp/s")),
       {loadItem("public.file-url")},
       Payload::file("/tmp/s")},
      {"file-URL branch: bytes",
       provider(fileURL, bytes("file:///tmp/d")),
       {loadItem("public.file-url")},
       Payload::file("/tmp/d")},
      {"file-URL branch: a string that does not parse",
       provider(fileURL, string("not a url")),
       {loadItem("public.file-url")}},
      {"file-URL branch: bytes that do not parse",
       provider(fileURL, bytes("not a url")),
       {loadItem("public.file-url")}},
      {"file-URL branch: an attributed string",
       provider(fileURL, attributed("file:///tmp/a")),
       {loadItem("public.file-url")}},
      // A path that names no file gives nothing: empty, cut short by a NUL, not in UTF-8
      // (which the manifest cannot carry), or relative.
      {"file-URL branch: a file URL whose path is empty",
       provider(fileURL, url("file://")),
       {loadItem("public.file-url")}},
      {"file-URL branch: a file URL holding %00",
       provider(fileURL, url("file:///tmp/a%00b")),
       {loadItem("public.file-url")}},
      {"file-URL branch: a file URL whose path is not UTF-8",
       provider(fileURL, url("file:///tmp/caf%E9")),
       {loadItem("public.file-url")}},
      {"file-URL branch: a relative path", provider(fileURL, url("tmp/relative")), {loadItem("public.file-url")}},

      // The URL branch: a file URL is a file, any other URL a link.
      {"URL branch: a file URL",
       provider(webURL, url("file:///tmp/x%20y")),
       {loadItem("public.url")},
       Payload::file("/tmp/x y")},
      {"URL branch: a web URL gives its absolute string",
       provider(webURL, url("https://example.com/a?b=c#d")),
       {loadItem("public.url")},
       Payload::link("https://example.com/a?b=c#d")},
      {"URL branch: a string",
       provider(webURL, string("https://example.com/s")),
       {loadItem("public.url")},
       Payload::link("https://example.com/s")},
      {"URL branch: a file URL as a string",
       provider(webURL, string("file:///tmp/s")),
       {loadItem("public.url")},
       Payload::file("/tmp/s")},
      {"URL branch: bytes",
       provider(webURL, bytes("https://example.com/d")),
       {loadItem("public.url")},
       Payload::link("https://example.com/d")},
      {"URL branch: a string that does not parse", provider(webURL, string("not a url")), {loadItem("public.url")}},
      {"URL branch: bytes that do not parse", provider(webURL, bytes("not a url")), {loadItem("public.url")}},
      {"URL branch: bytes that are not UTF-8",
       provider(webURL, bytes("https://example.com/\xff")),
       {loadItem("public.url")}},
      {"URL branch: a file URL with a relative path",
       provider(webURL, url("file:tmp/relative")),
       {loadItem("public.url")}},
      {"URL branch: a link without a scheme", provider(webURL, url("example.com/page")), {loadItem("public.url")}},

      // The text branch.
      {"text branch: a string, untrimmed",
       provider(plainText, string(" hello \n")),
       {loadItem("public.text")},
       Payload::text(" hello \n")},
      {"text branch: an empty string is an empty text",
       provider(plainText, string("")),
       {loadItem("public.text")},
       Payload::text("")},
      {"text branch: an attributed string",
       provider(plainText, attributed("styled")),
       {loadItem("public.text")},
       Payload::text("styled")},
      {"text branch: UTF-8 bytes",
       provider(plainText, bytes("caf\xc3\xa9")),
       {loadItem("public.text")},
       Payload::text("caf\xc3\xa9")},
      {"text branch: bytes that are not UTF-8", provider(plainText, bytes("caf\xe9")), {loadItem("public.text")}},
      {"text branch: a URL object", provider(plainText, url("https://example.com/")), {loadItem("public.text")}},
      {"text branch: an item of another kind",
       provider(plainText, LoadedItem(OtherItem{"NSImage"})),
       {loadItem("public.text")}},

      // What the host delivers.
      std::move(withError),
      std::move(errorOnly),
      {"neither item nor error gives nothing", provider(plainText, std::nullopt), {loadItem("public.text")}},
      std::move(synchronous),
      std::move(delayed),

      // Raw data.
      {"no registered type: nothing is asked", provider({}, string("never asked")), {}},
      {"several unknown types: only the first, as data, stored as .dat",
       ProviderScript{.types = {"com.example.first", "com.example.second"},
                      .item = string("never asked"),
                      .data = Data::copyOf(std::string("raw\0bytes", 9))},
       {dataRepresentation("com.example.first")},
       std::nullopt,
       "dat"},
      {"a type with an extension",
       ProviderScript{.types = {"public.png"}, .data = Data::copyOf("\x89PNG")},
       {dataRepresentation("public.png")},
       std::nullopt,
       "png"},
      {"an unknown type delivering no data gives nothing",
       provider({"com.example.first"}, std::nullopt),
       {dataRepresentation("com.example.first")}},
  };
}

// The manifest that the run handed to the host to open, or null.
nlohmann::json manifestOf(const testing::ExtensionRun& run) {
  if (run.record.hostOpened.size() != 1) {
    ADD_FAILURE() << "expected one link opened, got " << run.record.hostOpened.size();
    return nullptr;
  }
  return nlohmann::json::parse(readFile(manifestPathOfHandOffLink(run.record.hostOpened[0]).value_or("")));
}

class LoadPayloadTest : public ::testing::Test {
 protected:
  TemporaryDataHome home;
};

TEST_F(LoadPayloadTest, EachProviderThroughTheWholeRun) {
  // A second attachment with a known text follows each case, so that every run writes
  // a manifest, also when the case itself contributes nothing.
  const ProviderScript marker = provider({"public.plain-text"}, string("marker"));
  for (const ProviderCase& c : providerCases()) {
    SCOPED_TRACE(c.name);
    HostScript script;
    script.inputItems = std::vector<ItemScript>{{.attachments = std::vector<ProviderScript>{c.provider, marker}}};
    testing::ExtensionRun run = testing::runExtension(script);

    std::vector<HostRequest> requests = c.requests;
    requests.push_back({1, HostRequest::Call::loadItem, "public.text"});
    EXPECT_EQ(run.record.requests, requests);
    EXPECT_EQ(run.record.handlersGiven, run.record.handlersCalled);
    EXPECT_EQ(run.record.completions.size(), 1u);

    nlohmann::json manifest = manifestOf(run);
    if (manifest.is_null()) continue;
    nlohmann::json expected{{"version", kManifestVersion},
                            {"files", nlohmann::json::array()},
                            {"text", nlohmann::json::array()},
                            {"urls", nlohmann::json::array()}};
    if (c.payload) {
      const char* member[] = {"files", "text", "urls"};
      expected[member[static_cast<int>(c.payload->kind())]].push_back(c.payload->string());
    }
    if (c.storedExtension) {
      ASSERT_TRUE(c.provider.data && c.provider.data->contents()) << "a stored case gives the provider's bytes";
      ASSERT_TRUE(manifest["files"].is_array() && manifest["files"].size() == 1) << manifest.dump();
      std::string stored = manifest["files"][0].get<std::string>();
      EXPECT_TRUE(testing::isStoredCopy(stored, *c.storedExtension, home.shareDirectory()));
      EXPECT_EQ(readFile(stored), *c.provider.data->contents());
      expected["files"].push_back(stored);
    }
    expected["text"].push_back("marker");
    EXPECT_EQ(manifest, expected);
  }
}

TEST_F(LoadPayloadTest, EachProviderDirectlyReportsExactlyOnce) {
  for (const ProviderCase& c : providerCases()) {
    SCOPED_TRACE(c.name);
    HostScript script;
    script.inputItems = std::vector<ItemScript>{{.attachments = std::vector<ProviderScript>{c.provider}}};
    script.appearances = 0;  // The host's context and provider, without a run of the controller.
    SubstituteHost host(script);
    std::shared_ptr<ShareViewController> controller = ShareViewController::initWithNibName(std::nullopt, nullptr);
    host.presentExtension(controller);
    ASSERT_TRUE(controller && controller->extensionContext());
    std::optional<std::vector<std::shared_ptr<NSObject>>> items = controller->extensionContext()->inputItems();
    ASSERT_TRUE(items && items->size() == 1);
    auto item = std::dynamic_pointer_cast<NSExtensionItem>(items->front());
    ASSERT_TRUE(item);
    std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments = item->attachments();
    ASSERT_TRUE(attachments && attachments->size() == 1);
    std::shared_ptr<NSItemProvider> attachment = attachments->front();

    OnceProbe<std::optional<Payload>> probe;
    ShareViewController::loadPayload(attachment, probe.callback());
    if (c.requests.empty()) {
      EXPECT_EQ(probe.calls(), 1) << "without a request the completion runs at once";
    }
    testing::runMainQueueUntil([&] { return host.finished(); });

    probe.expectCalledOnce();
    HostRecord record = host.record();
    EXPECT_EQ(record.requests, c.requests);
    EXPECT_EQ(record.handlersGiven, record.handlersCalled);
    if (!probe.called()) continue;
    std::optional<Payload> payload = std::get<0>(probe.arguments());
    if (c.storedExtension) {
      ASSERT_TRUE(c.provider.data && c.provider.data->contents()) << "a stored case gives the provider's bytes";
      ASSERT_TRUE(payload.has_value());
      EXPECT_EQ(payload->kind(), Payload::Kind::file);
      EXPECT_TRUE(testing::isStoredCopy(payload->string(), *c.storedExtension, home.shareDirectory()));
      EXPECT_EQ(readFile(payload->string()), *c.provider.data->contents());
    } else {
      EXPECT_EQ(payload, c.payload);
    }
  }
}

}  // namespace
}  // namespace zarvo
