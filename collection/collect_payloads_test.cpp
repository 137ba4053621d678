// Collecting a request's payloads through the real controller and the substitute host:
// what the input items become, when the completion runs, and a whole share's manifest.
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
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Payload = ShareViewController::Payload;
using testing::OnceProbe;
using testing::readFile;
using testing::runMainQueueUntil;
using testing::TemporaryDataHome;

ProviderScript textAttachment(std::string text) {
  return ProviderScript{.types = {"public.plain-text"}, .item = LoadedItem(std::move(text))};
}

ProviderScript linkAttachment(const char* link) {
  return ProviderScript{.types = {"public.url"}, .item = LoadedItem(testing::parsedURL(link))};
}

// An attachment that the host delivers nothing for.
ProviderScript emptyAttachment() { return ProviderScript{.types = {"public.plain-text"}}; }

ProviderScript synchronously(ProviderScript provider) {
  provider.synchronous = true;
  return provider;
}

ProviderScript after(int milliseconds, ProviderScript provider) {
  provider.delay = std::chrono::milliseconds(milliseconds);
  return provider;
}

HostScript share(std::vector<ItemScript> items) {
  HostScript script;
  script.inputItems = std::move(items);
  return script;
}

// One call of collectPayloads on a controller that the host has given its context (or
// none, as the script says), without the controller's own run.
struct Collection {
  OnceProbe<std::vector<Payload>, bool> probe;
  bool calledBeforeReturning = false;
  HostRecord record;

  std::vector<Payload> payloads() const { return std::get<0>(probe.arguments()); }
  bool onMainThread() const { return std::get<1>(probe.arguments()); }
};

Collection collect(HostScript script) {
  script.appearances = 0;
  SubstituteHost host(script);
  std::shared_ptr<ShareViewController> controller = ShareViewController::initWithNibName(std::nullopt, nullptr);
  host.presentExtension(controller);

  Collection collection;
  controller->collectPayloads([callback = collection.probe.callback()](std::vector<Payload> payloads) mutable {
    callback(std::move(payloads), MainQueue::isMainThread());
  });
  collection.calledBeforeReturning = collection.probe.called();
  runMainQueueUntil([&] { return collection.probe.called() && host.finished(); });
  MainQueue::shared().runUntilIdle();  // A second call would show up here.
  collection.record = host.record();
  return collection;
}

void expectJoinedOnceAfterReturning(const Collection& collection) {
  EXPECT_FALSE(collection.calledBeforeReturning) << "the completion ran inside collectPayloads";
  collection.probe.expectCalledOnce();
  if (collection.probe.called()) {
    EXPECT_TRUE(collection.onMainThread());
  }
  EXPECT_EQ(collection.record.handlersGiven, collection.record.handlersCalled);
}

class CollectPayloadsTest : public ::testing::Test {
 protected:
  TemporaryDataHome home;
};

TEST_F(CollectPayloadsTest, WithoutAContextTheCompletionRunsOnceLaterWithAnEmptyList) {
  std::shared_ptr<ShareViewController> controller = ShareViewController::initWithNibName(std::nullopt, nullptr);
  OnceProbe<std::vector<Payload>, bool> probe;
  controller->collectPayloads([callback = probe.callback()](std::vector<Payload> payloads) mutable {
    callback(std::move(payloads), MainQueue::isMainThread());
  });
  EXPECT_FALSE(probe.called()) << "the completion ran inside collectPayloads";
  MainQueue::shared().runUntilIdle();
  probe.expectCalledOnce();
  ASSERT_TRUE(probe.called());
  EXPECT_TRUE(std::get<0>(probe.arguments()).empty());
  EXPECT_TRUE(std::get<1>(probe.arguments()));
}

TEST_F(CollectPayloadsTest, TheCompletionRunsOnceAfterCollectPayloadsReturns) {
  HostScript noContext = share({{.attributedContentText = "unread", .attachments = {{textAttachment("unread")}}}});
  noContext.context = false;
  struct Case {
    const char* name;
    HostScript script;
    std::vector<Payload> expected;
  };
  const Case cases[] = {
      {"no context", noContext, {}},
      {"no input items", HostScript{}, {}},
      {"an empty list of input items", share({}), {}},
      {"items without attachments",
       share({{.attributedContentText = "one"}, {}, {.attributedContentText = "two"}}),
       {Payload::text("one"), Payload::text("two")}},
      {"every attachment delivered inside its request",
       share({{.attachments = {{synchronously(textAttachment("a")), synchronously(linkAttachment("https://b/"))}}}}),
       {Payload::text("a"), Payload::link("https://b/")}},
      {"every attachment delivered inside its request, without a payload",
       share({{.attributedContentText = "fallback",
               .attachments = {{synchronously(emptyAttachment()), synchronously(emptyAttachment())}}}}),
       {Payload::text("fallback")}},
      {"delivered inside the request and on the host's threads",
       share({{.attachments = {{synchronously(textAttachment("a")), after(10, textAttachment("b"))}}},
              {.attachments = {{synchronously(emptyAttachment()), textAttachment("d")}}}}),
       {Payload::text("a"), Payload::text("b"), Payload::text("d")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collection collection = collect(c.script);
    expectJoinedOnceAfterReturning(collection);
    if (collection.probe.called()) {
      EXPECT_EQ(collection.payloads(), c.expected);
    }
  }
}

TEST_F(CollectPayloadsTest, AForeignElementAmongTheItemsEmptiesTheWholeList) {
  const ItemScript full{.attributedContentText = "some text",
                        .attachments = {{textAttachment("a"), linkAttachment("https://example.com/")}}};
  const ItemScript foreign{.foreign = true};
  const std::vector<ItemScript> lists[] = {{full, foreign}, {foreign, full}, {full, foreign, full}};
  for (const std::vector<ItemScript>& items : lists) {
    SCOPED_TRACE(items.size());
    Collection collection = collect(share(items));
    expectJoinedOnceAfterReturning(collection);
    if (collection.probe.called()) {
      EXPECT_TRUE(collection.payloads().empty());
    }
    EXPECT_TRUE(collection.record.requests.empty()) << "no load may be started";
  }
}

TEST_F(CollectPayloadsTest, DeliveriesInReverseKeepAttachmentOrderAcrossItems) {
  // Later attachments are delivered first; the order of the list is the attachments'.
  Collection collection = collect(share({
      {.attachments = {{after(60, textAttachment("a")), after(40, linkAttachment("https://example.com/b"))}}},
      {.attachments = std::vector<ProviderScript>{}},
      {.attachments = {{after(20, emptyAttachment()), after(0, textAttachment("d"))}}},
  }));
  expectJoinedOnceAfterReturning(collection);
  if (collection.probe.called()) {
    EXPECT_EQ(collection.payloads(),
              (std::vector<Payload>{Payload::text("a"), Payload::link("https://example.com/b"), Payload::text("d")}));
  }
  std::vector<std::int64_t> requested;
  for (const HostRequest& request : collection.record.requests) requested.push_back(request.attachment);
  EXPECT_EQ(requested, (std::vector<std::int64_t>{0, 1, 2, 3})) << "requests go out in attachment order";
}

TEST_F(CollectPayloadsTest, AShareOfEveryKindEndToEnd) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20);
  HostScript script = share({
      {.attributedContentText = "a caption that is not used",
       .attachments = {{after(40,
                              ProviderScript{.types = {"public.file-url"},
                                             .item = LoadedItem(testing::parsedURL("file:///tmp/shared%20file.txt"))}),
                        after(20, linkAttachment("https://example.com/page?q=1#top"))}}},
      {.attachments = {{after(10, textAttachment("some text")),
                        ProviderScript{.types = {"public.png", "public.data"}, .data = Data::copyOf(png)}}}},
  });
  testing::ExtensionRun run = testing::runExtension(script);
  ASSERT_EQ(run.record.hostOpened.size(), 1u);
  EXPECT_EQ(run.record.completions.size(), 1u);
  EXPECT_EQ(run.record.handlersGiven, run.record.handlersCalled);

  std::string manifestPath = manifestPathOfHandOffLink(run.record.hostOpened[0]).value_or("");
  nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath));
  ASSERT_TRUE(manifest["files"].is_array() && manifest["files"].size() == 2) << manifest.dump();
  fs::path stored = manifest["files"][1].get<std::string>();
  EXPECT_EQ(stored.parent_path(), home.shareDirectory());
  EXPECT_EQ(stored.extension(), ".png");
  EXPECT_EQ(readFile(stored), png) << "the stored file holds the exact bytes";
  EXPECT_EQ(manifest, (nlohmann::json{{"version", kManifestVersion},
                                      {"files", nlohmann::json::array({"/tmp/shared file.txt", stored.string()})},
                                      {"text", nlohmann::json::array({"some text"})},
                                      {"urls", nlohmann::json::array({"https://example.com/page?q=1#top"})}}));
  EXPECT_EQ(home.shareDirectoryEntries(),
            (std::set<std::string>{stored.filename().string(), fs::path(manifestPath).filename().string()}));
}

}  // namespace
}  // namespace zarvo
