// The fan-out and ordered join, driven by a load step that keeps every load's
// completion so that each test decides when, in which order and on which thread the
// loads report.
#include "collection/fan_out_join.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/main_queue.h"
#include "testing/main_queue_runner.h"
#include "testing/once_probe.h"

namespace zarvo {
namespace {

using Payload = ShareViewController::Payload;
using testing::OnceProbe;
using testing::runMainQueueUntil;

// An attachment that the test's load step stands in for: it carries the payload its
// load reports (none: the load produces nothing). The host's calls are never made.
class TestProvider final : public NSItemProvider {
 public:
  explicit TestProvider(std::optional<Payload> result) : result(std::move(result)) {}

  bool hasItemConformingToTypeIdentifier(const std::string&) const override {
    ADD_FAILURE() << "the join asked the provider itself";
    return false;
  }
  void loadItemForTypeIdentifier(const std::string&, LoadItemCompletionHandler) override {
    ADD_FAILURE() << "the join asked the provider itself";
  }
  std::vector<std::string> registeredTypeIdentifiers() const override {
    ADD_FAILURE() << "the join asked the provider itself";
    return {};
  }
  std::shared_ptr<NSProgress> loadDataRepresentationForTypeIdentifier(const std::string&,
                                                                      LoadDataCompletionHandler) override {
    ADD_FAILURE() << "the join asked the provider itself";
    return nullptr;
  }

  const std::optional<Payload> result;
};

class TestItem final : public NSExtensionItem {
 public:
  // `listsAttachments` false: the item's `attachments` is none rather than a list.
  TestItem(bool listsAttachments, std::vector<std::shared_ptr<NSItemProvider>> attachments,
           std::optional<std::string> text)
      : listsAttachments_(listsAttachments), attachments_(std::move(attachments)), text_(std::move(text)) {}

  std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments() const override {
    if (!listsAttachments_) return std::nullopt;
    return attachments_;
  }
  std::optional<NSAttributedString> attributedContentText() const override {
    if (!text_) return std::nullopt;
    return NSAttributedString(*text_);
  }

 private:
  bool listsAttachments_;
  std::vector<std::shared_ptr<NSItemProvider>> attachments_;
  std::optional<std::string> text_;
};

std::shared_ptr<TestProvider> attachment(std::optional<Payload> result) {
  return std::make_shared<TestProvider>(std::move(result));
}

// An attachment whose load reports the text `name`, so that results name their source.
std::shared_ptr<TestProvider> named(const std::string& name) { return attachment(Payload::text(name)); }

std::shared_ptr<NSExtensionItem> item(std::vector<std::shared_ptr<TestProvider>> attachments,
                                      std::optional<std::string> text = std::nullopt) {
  return std::make_shared<TestItem>(
      true, std::vector<std::shared_ptr<NSItemProvider>>(attachments.begin(), attachments.end()), std::move(text));
}

std::shared_ptr<NSExtensionItem> itemWithoutAttachments(std::optional<std::string> text) {
  return std::make_shared<TestItem>(false, std::vector<std::shared_ptr<NSItemProvider>>{}, std::move(text));
}

// The load step: keeps each started load, in the order the loads were started, until
// the test reports it. Started and read on the main thread only; a kept completion may
// be moved to another thread and reported there.
class HeldLoads {
 public:
  struct Load {
    std::shared_ptr<TestProvider> attachment;
    ShareViewController::LoadCompletion completion;
  };

  LoadStep step() {
    return [this](const std::shared_ptr<NSItemProvider>& provider, ShareViewController::LoadCompletion completion) {
      EXPECT_TRUE(MainQueue::isMainThread());
      auto attachment = std::dynamic_pointer_cast<TestProvider>(provider);
      ASSERT_NE(attachment, nullptr);
      loads_.push_back({std::move(attachment), std::move(completion)});
    };
  }

  std::size_t count() const { return loads_.size(); }
  const std::shared_ptr<TestProvider>& attachment(std::size_t index) const { return loads_.at(index).attachment; }

  // Reports load `index` with the payload its attachment carries, on the calling thread.
  void report(std::size_t index) {
    Load& load = loads_.at(index);
    std::move(load.completion)(load.attachment->result);
  }

  // Reports load `index` from a thread of its own, as a host's delivery would.
  void reportFromAnotherThread(std::size_t index) {
    std::thread([this, index] { report(index); }).join();
  }

 private:
  std::vector<Load> loads_;
};

// The completion handed to fanOutAndJoin: records the list and whether it ran on the
// main thread, and that it was called exactly once and not dropped.
class Join {
 public:
  ShareViewController::CollectCompletion completion() {
    return [callback = probe_.callback()](std::vector<Payload> payloads) mutable {
      callback(std::move(payloads), MainQueue::isMainThread());
    };
  }

  bool called() const { return probe_.called(); }
  int calls() const { return probe_.calls(); }
  void expectCalledOnceOnTheMainThread() const {
    probe_.expectCalledOnce();
    if (probe_.called()) {
      EXPECT_TRUE(std::get<1>(probe_.arguments())) << "the join ran off the main thread";
    }
  }
  std::vector<Payload> payloads() const { return std::get<0>(probe_.arguments()); }

 private:
  OnceProbe<std::vector<Payload>, bool> probe_;
};

std::vector<Payload> texts(const std::vector<std::string>& strings) {
  std::vector<Payload> payloads;
  for (const std::string& string : strings) payloads.push_back(Payload::text(string));
  return payloads;
}

class FanOutJoinTest : public ::testing::Test {
 protected:
  void TearDown() override { MainQueue::shared().runUntilIdle(); }

  // Runs the main queue until the join has run, then until nothing is left queued, so
  // that a second call would have shown up too.
  void runUntilJoined() {
    runMainQueueUntil([&] { return join.called(); });
    MainQueue::shared().runUntilIdle();
  }

  HeldLoads loads;
  Join join;
};

TEST_F(FanOutJoinTest, LoadsStartInAttachmentOrderAcrossItemsAndTheJoinWaits) {
  auto a = named("a"), b = named("b"), c = named("c");
  fanOutAndJoin({item({a, b}), item({c})}, loads.step(), join.completion());

  ASSERT_EQ(loads.count(), 3u) << "every load is started before fanOutAndJoin returns";
  EXPECT_EQ(loads.attachment(0), a);
  EXPECT_EQ(loads.attachment(1), b);
  EXPECT_EQ(loads.attachment(2), c);
  EXPECT_FALSE(join.called());
  MainQueue::shared().runUntilIdle();
  EXPECT_FALSE(join.called()) << "no load has reported yet";

  for (std::size_t index = 0; index < 3; ++index) loads.report(index);
  EXPECT_FALSE(join.called()) << "the join runs as a task of its own on the main queue";
  runUntilJoined();
  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts({"a", "b", "c"}));
}

TEST_F(FanOutJoinTest, LoadsReportInAnotherOrderThanTheyStarted) {
  fanOutAndJoin({item({named("a"), named("b")}), item({named("c")})}, loads.step(), join.completion());
  ASSERT_EQ(loads.count(), 3u);

  loads.reportFromAnotherThread(2);
  loads.reportFromAnotherThread(0);
  MainQueue::shared().runUntilIdle();
  EXPECT_FALSE(join.called()) << "the join ran before the last load reported";
  loads.reportFromAnotherThread(1);
  runUntilJoined();

  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts({"a", "b", "c"}));
}

TEST_F(FanOutJoinTest, TwelveAttachmentsReportedInReverseFollowTheirIndicesNumerically) {
  std::vector<std::shared_ptr<TestProvider>> first, second;
  std::vector<std::string> names;
  for (int index = 0; index < 12; ++index) {
    names.push_back(std::to_string(index));
    (index < 5 ? first : second).push_back(named(names.back()));
  }
  fanOutAndJoin({item(first), item(second)}, loads.step(), join.completion());
  ASSERT_EQ(loads.count(), 12u);

  std::thread host([&] {
    for (std::size_t index = 12; index-- > 0;) loads.report(index);
  });
  host.join();
  runUntilJoined();

  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts(names)) << "10 and 11 come last, not after 1";
}

TEST_F(FanOutJoinTest, AnAttachmentWithoutAPayloadLeavesNoGap) {
  fanOutAndJoin({item({named("first"), attachment(std::nullopt), named("third")})}, loads.step(), join.completion());
  ASSERT_EQ(loads.count(), 3u);
  loads.reportFromAnotherThread(1);
  loads.reportFromAnotherThread(2);
  loads.reportFromAnotherThread(0);
  runUntilJoined();

  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts({"first", "third"}));
}

TEST_F(FanOutJoinTest, ItemTextsStandInOnlyWhenNoAttachmentProducedAPayload) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<NSExtensionItem>> items;
    std::vector<Payload> expected;
  };
  const Case cases[] = {
      {"nothing loaded: the non-empty texts, a single space included, in item order",
       {item({attachment(std::nullopt)}, "first text"), item({attachment(std::nullopt)}),
        item({attachment(std::nullopt)}, ""), item({attachment(std::nullopt), attachment(std::nullopt)}, " ")},
       texts({"first text", " "})},
      {"one payload: the other item's text is not looked at",
       {item({attachment(std::nullopt), attachment(Payload::link("https://example.com/"))}),
        item({attachment(std::nullopt)}, "ignored text")},
       {Payload::link("https://example.com/")}},
      {"one payload, and the item carrying it has text too",
       {item({attachment(Payload::file("/tmp/f"))}, "ignored text"), itemWithoutAttachments("also ignored")},
       {Payload::file("/tmp/f")}},
      {"an empty text payload is a payload: no fallback",
       {item({attachment(Payload::text(""))}, "ignored text")},
       texts({""})},
      {"items with text but no attachments (none, and an empty list)",
       {itemWithoutAttachments("one"), item({}, "two"), itemWithoutAttachments(std::nullopt),
        itemWithoutAttachments("  three  ")},
       texts({"one", "two", "  three  "})},
      {"no texts either: an empty list",
       {item({attachment(std::nullopt)}), itemWithoutAttachments(""), itemWithoutAttachments(std::nullopt)},
       {}},
      {"no items at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLoads held;
    Join joined;
    fanOutAndJoin(c.items, held.step(), joined.completion());
    std::thread host([&] {
      for (std::size_t index = held.count(); index-- > 0;) held.report(index);
    });
    host.join();
    runMainQueueUntil([&] { return joined.called(); });
    MainQueue::shared().runUntilIdle();
    joined.expectCalledOnceOnTheMainThread();
    if (joined.called()) {
      EXPECT_EQ(joined.payloads(), c.expected);
    }
  }
}

TEST_F(FanOutJoinTest, LoadsThatAllReportSynchronouslyWithoutAPayloadStillJoinOnceAfterReturning) {
  int started = 0;
  LoadStep synchronous = [&](const std::shared_ptr<NSItemProvider>&, ShareViewController::LoadCompletion completion) {
    ++started;
    std::move(completion)(std::nullopt);
  };
  fanOutAndJoin(
      {item({attachment(std::nullopt), attachment(std::nullopt)}, "fallback"), item({attachment(std::nullopt)})},
      synchronous, join.completion());

  EXPECT_EQ(started, 3);
  EXPECT_FALSE(join.called()) << "the join ran inside fanOutAndJoin";
  runUntilJoined();
  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts({"fallback"}));
}

TEST_F(FanOutJoinTest, AnEarlySynchronousReportDoesNotJoinBeforeTheLaterLoads) {
  // The first load reports at once, bringing the count of outstanding loads to zero
  // before the second one has started: the join must still wait for the second.
  bool first = true;
  LoadStep step = [&](const std::shared_ptr<NSItemProvider>& provider, ShareViewController::LoadCompletion completion) {
    if (std::exchange(first, false)) {
      std::move(completion)(std::dynamic_pointer_cast<TestProvider>(provider)->result);
      return;
    }
    loads.step()(provider, std::move(completion));
  };
  fanOutAndJoin({item({named("at once"), named("later")})}, step, join.completion());
  ASSERT_EQ(loads.count(), 1u);
  MainQueue::shared().runUntilIdle();
  EXPECT_FALSE(join.called()) << "joined while a load was still out";

  loads.reportFromAnotherThread(0);
  runUntilJoined();
  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts({"at once", "later"}));
}

TEST_F(FanOutJoinTest, NoAttachmentsJoinOnceAfterReturning) {
  fanOutAndJoin({}, loads.step(), join.completion());
  EXPECT_EQ(loads.count(), 0u);
  EXPECT_FALSE(join.called()) << "the join ran inside fanOutAndJoin";
  runUntilJoined();
  join.expectCalledOnceOnTheMainThread();
  EXPECT_TRUE(join.payloads().empty());
}

TEST_F(FanOutJoinTest, StoresFromManyHostThreadsAtOnceAllArriveInIndexOrder) {
  constexpr std::size_t kAttachments = 64;
  constexpr std::size_t kThreads = 8;
  std::vector<std::shared_ptr<NSExtensionItem>> items;
  std::vector<std::string> names;
  for (std::size_t itemIndex = 0; itemIndex < 4; ++itemIndex) {
    std::vector<std::shared_ptr<TestProvider>> attachments;
    for (std::size_t position = 0; position < kAttachments / 4; ++position) {
      names.push_back("attachment " + std::to_string(names.size()));
      attachments.push_back(named(names.back()));
    }
    items.push_back(item(std::move(attachments)));
  }
  fanOutAndJoin(std::move(items), loads.step(), join.completion());
  ASSERT_EQ(loads.count(), kAttachments);

  // Each thread reports every eighth load; all of them start reporting together.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (std::size_t index = thread; index < kAttachments; index += kThreads) loads.report(index);
    });
  }
  for (std::thread& thread : threads) thread.join();
  runUntilJoined();

  join.expectCalledOnceOnTheMainThread();
  EXPECT_EQ(join.payloads(), texts(names));
}

}  // namespace
}  // namespace zarvo
