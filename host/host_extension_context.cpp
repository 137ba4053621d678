#include "host/host_extension_context.h"

#include "base/process.h"
#include "host/host_extension_item.h"
#include "host/host_item_provider.h"
#include "platform/main_queue.h"

namespace zarvo {
namespace {

// An input item of a class the extension does not expect.
class ForeignObject final : public NSObject {};

// Whether the host opens `url`, as `script` says; how its opener ended, and what it
// printed, go into the record.
bool hostOpens(HostCore& core, const URL& url) {
  const HostScript& script = core.script();
  switch (script.hostOpens) {
    case HostOpens::opened: return true;
    case HostOpens::byOpener: {
      std::vector<std::string> argv = script.opener;
      argv.push_back(url.absoluteString());
      std::expected<ProgramEnd, Error> end = runProgram(argv, {.output = ProgramOptions::Output::captured});
      std::string told = end ? end->description() : end.error().why();
      core.record([&](HostRecord& record) {
        record.openerEnds.push_back(std::move(told));
        record.openerOutputs.push_back(end ? std::move(end->output) : CapturedOutput{});
      });
      return end && end->succeeded();
    }
    case HostOpens::notOpened:
    case HostOpens::never: return false;
  }
  return false;
}

// How the opener ended: into the record, and whether it opened the link.
bool recordOpenerEnd(HostCore& core, const std::expected<ProgramEnd, Error>& end) {
  std::string told = end ? end->description() : end.error().why();
  bool opened = end && end->succeeded();
  core.record([&](HostRecord& record) {
    record.openerEnds.push_back(std::move(told));
    record.openerOutputs.push_back(end ? end->output : CapturedOutput{});
    record.hostAnswers.push_back(opened);
  });
  return opened;
}

}  // namespace

HostExtensionContext::HostExtensionContext(std::shared_ptr<HostCore> core) : core_(std::move(core)) {
  const HostScript& script = core_->script();
  if (!script.inputItems) return;
  items_.emplace();
  items_->reserve(script.inputItems->size());
  std::int64_t index = 0;
  for (const ItemScript& itemScript : *script.inputItems) {
    if (itemScript.foreign) {
      items_->push_back(std::make_shared<ForeignObject>());
      continue;
    }
    std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments;
    if (itemScript.attachments) {
      attachments.emplace();
      attachments->reserve(itemScript.attachments->size());
      for (const ProviderScript& provider : *itemScript.attachments) {
        attachments->push_back(std::make_shared<HostItemProvider>(core_, provider, index++));
      }
    }
    items_->push_back(std::make_shared<HostExtensionItem>(std::move(attachments), itemScript.attributedContentText));
  }
}

void HostExtensionContext::openURL(const URL& url, OpenURLCompletionHandler handler) {
  core_->record([&](HostRecord& record) { record.hostOpened.push_back(url.absoluteString()); });
  const HostScript& script = core_->script();
  if (script.hostOpens == HostOpens::byOpener && script.desktop) {
    // Opened from a task of its own on the main queue, once the caller has returned and
    // let go of what it held (a share's texts, which the check before opening may read
    // back from the manifest: never both in memory at once). Owed from now until the
    // answer is handed over, while no delivery is scheduled.
    MainQueue::shared().async([core = core_, url, owing = core_->owe(), handler = std::move(handler)]() mutable {
      HostDesktop& desktop = *core->script().desktop;
      desktop.beforeOpening(url, core->itemChangesSoFar());
      desktop.startOpener(url, [core, owing = std::move(owing),
                                handler = std::move(handler)](std::expected<ProgramEnd, Error> end) mutable {
        if (core->script().contextGone == ContextGone::beforeOpenCompletion) core->withdrawContext();
        bool opened = recordOpenerEnd(*core, end);
        core->schedule(opened ? DeliveryTiming::inTheRequest : DeliveryTiming::onPool, std::chrono::milliseconds(0),
                       Owed::untilDelivered,
                       [handler = std::move(handler), opened]() mutable { std::move(handler)(opened); });
      });
    });
    return;
  }
  bool never = core_->script().hostOpens == HostOpens::never;
  // Never inside the request: the open completion always comes from a pool thread.
  core_->schedule(never ? DeliveryTiming::withheld : DeliveryTiming::onPool, std::chrono::milliseconds(0),
                  never ? Owed::no : Owed::untilDelivered, [core = core_, url, handler = std::move(handler)]() mutable {
                    if (core->script().contextGone == ContextGone::beforeOpenCompletion) core->withdrawContext();
                    bool opened = hostOpens(*core, url);
                    core->record([opened](HostRecord& record) { record.hostAnswers.push_back(opened); });
                    std::move(handler)(opened);
                  });
}

void HostExtensionContext::completeRequestReturningItems(
    std::optional<std::vector<std::shared_ptr<NSExtensionItem>>> items,
    std::optional<CompleteRequestCompletionHandler> handler) {
  core_->record([&](HostRecord& record) {
    record.completions.push_back({!items.has_value(), MainQueue::isMainThread()});
  });
  if (handler) {
    core_->schedule(DeliveryTiming::onPool, std::chrono::milliseconds(0), Owed::untilDelivered,
                    [handler = std::move(*handler)]() mutable { std::move(handler)(false); });
  }
  MainQueue::shared().wake();
}

}  // namespace zarvo
