#include "host/substitute_host.h"

#include <mutex>

#include "host/delivery_pool.h"
#include "platform/main_queue.h"
#include "platform/process.h"
#include "platform/ut_type.h"

namespace zarvo {

// What the host's context, items and providers share. The pool is shut down and the
// withheld handlers and the controller are let go in ~SubstituteHost, which breaks the
// cycle that pending handlers (which hold the controller, which holds the context,
// which holds the providers, which hold this) would otherwise form.
struct SubstituteHost::Core : std::enable_shared_from_this<Core> {
  explicit Core(HostScript hostScript) : script(std::move(hostScript)), pool(script.deliveryThreads) {}

  // Hands `deliver` (a call of one of the extension's handlers) over as the script
  // says: at once, after a delay on the pool, or never. `pendingUntilDone` counts the
  // delivery as pending until it has run (loads: always; open completions: unless
  // withheld).
  void schedule(std::chrono::milliseconds delay, bool synchronous, bool withhold, bool countAsPending,
                std::move_only_function<void() &&> deliver) {
    {
      std::lock_guard lock(mutex);
      ++record.handlersGiven;
      if (countAsPending) ++pending;
      if (withhold) {
        withheld.push_back(std::move(deliver));
        return;
      }
    }
    if (synchronous) {
      run(std::move(deliver), countAsPending);
      return;
    }
    DeliveryPool::Task task = [this, deliver = std::move(deliver), countAsPending]() mutable {
      run(std::move(deliver), countAsPending);
    };
    if (!MainQueue::isMainThread()) {
      pool.post(delay, std::move(task));
      return;
    }
    // The extension asks on the main thread, one request after another: the requests of
    // one turn of the main queue go to the pool together once the main thread is back in
    // its run loop, with one wake-up for all of them instead of one each.
    bool flushNeeded = false;
    {
      std::lock_guard lock(burstMutex);
      burst.emplace_back(DeliveryPool::Clock::now() + delay, std::move(task));
      flushNeeded = !std::exchange(flushQueued, true);
    }
    if (flushNeeded) {
      MainQueue::shared().async([weak = weak_from_this()] {
        if (std::shared_ptr<Core> core = weak.lock()) core->flushBurst();
      });
    }
  }

  void flushBurst() {
    Burst tasks;
    {
      std::lock_guard lock(burstMutex);
      tasks.swap(burst);
      flushQueued = false;
    }
    pool.postAll(std::move(tasks));
  }

  void run(std::move_only_function<void() &&> deliver, bool countedAsPending) {
    std::move(deliver)();
    deliver = nullptr;  // Release what the handler held before the run counts as done.
    bool nothingPending;
    {
      std::lock_guard lock(mutex);
      ++record.handlersCalled;
      if (countedAsPending) --pending;
      nothingPending = pending == 0;
    }
    // `finished` can only have changed when the last pending delivery is done.
    if (nothingPending) MainQueue::shared().wake();
  }

  void withdrawContext() {
    std::shared_ptr<NSViewController> presented;
    {
      std::lock_guard lock(mutex);
      presented = controller;
    }
    if (presented) presented->setExtensionContext(nullptr);
  }

  using Burst = std::vector<std::pair<DeliveryPool::Clock::time_point, DeliveryPool::Task>>;

  const HostScript script;
  DeliveryPool pool;
  std::mutex burstMutex;  // Guards `burst` and `flushQueued`.
  Burst burst;            // Requests of this main-queue turn, not yet given to the pool.
  bool flushQueued = false;
  mutable std::mutex mutex;  // Guards everything below.
  HostRecord record;
  std::int64_t pending = 0;
  bool presented = false;
  std::vector<std::move_only_function<void() &&>> withheld;
  std::shared_ptr<NSViewController> controller;
};

namespace {

using Core = SubstituteHost::Core;

// What one delivery hands over: the script's item, with bytes that this delivery reads
// on its own, so that the extension may take them without copying.
std::optional<Data> deliverable(const std::optional<Data>& data) {
  if (!data) return std::nullopt;
  return data->independentCopy();
}

std::optional<LoadedItem> deliverable(const std::optional<LoadedItem>& item) {
  if (item) {
    if (const Data* data = std::get_if<Data>(&*item)) return LoadedItem(data->independentCopy());
  }
  return item;
}

class HostItemProvider final : public NSItemProvider {
 public:
  // `script` belongs to the core's script, which the provider keeps alive.
  HostItemProvider(std::shared_ptr<Core> core, const ProviderScript& script, std::int64_t index)
      : core_(std::move(core)), script_(script), index_(index) {}

  bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const override {
    for (const std::string& type : script_.types) {
      if (typeIdentifierConformsTo(type, typeIdentifier)) return true;
    }
    return false;
  }

  void loadItemForTypeIdentifier(const std::string& typeIdentifier, LoadItemCompletionHandler handler) override {
    recordRequest(HostRequest::Call::loadItem, typeIdentifier);
    core_->schedule(script_.delay, script_.synchronous, script_.withhold, /*countAsPending=*/true,
                    [item = deliverable(script_.item), error = errorToPass(), handler = std::move(handler)]() mutable {
                      std::move(handler)(std::move(item), std::move(error));
                    });
  }

  std::vector<std::string> registeredTypeIdentifiers() const override { return script_.types; }

  std::shared_ptr<NSProgress> loadDataRepresentationForTypeIdentifier(const std::string& typeIdentifier,
                                                                      LoadDataCompletionHandler handler) override {
    recordRequest(HostRequest::Call::loadDataRepresentation, typeIdentifier);
    core_->schedule(script_.delay, script_.synchronous, script_.withhold, /*countAsPending=*/true,
                    [data = deliverable(script_.data), error = errorToPass(), handler = std::move(handler)]() mutable {
                      std::move(handler)(std::move(data), std::move(error));
                    });
    return std::make_shared<NSProgress>();
  }

 private:
  void recordRequest(HostRequest::Call call, const std::string& type) {
    std::lock_guard lock(core_->mutex);
    core_->record.requests.push_back({index_, call, type});
  }

  std::optional<NSError> errorToPass() const {
    if (!script_.error) return std::nullopt;
    return NSError{"ZarvoSubstituteHost", 1};
  }

  std::shared_ptr<Core> core_;
  const ProviderScript& script_;
  std::int64_t index_;
};

class HostExtensionItem final : public NSExtensionItem {
 public:
  HostExtensionItem(std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments,
                    std::optional<std::string> text)
      : attachments_(std::move(attachments)), text_(std::move(text)) {}

  std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments() const override { return attachments_; }
  std::optional<NSAttributedString> attributedContentText() const override {
    if (!text_) return std::nullopt;
    return NSAttributedString(*text_);
  }

 private:
  std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments_;
  std::optional<std::string> text_;
};

// An input item of a class the extension does not expect.
class ForeignObject final : public NSObject {};

class HostExtensionContext final : public NSExtensionContext {
 public:
  explicit HostExtensionContext(std::shared_ptr<Core> core) : core_(std::move(core)) {
    const HostScript& script = core_->script;
    if (!script.inputItems) return;
    items_.emplace();
    std::int64_t index = 0;
    for (const ItemScript& itemScript : *script.inputItems) {
      if (itemScript.foreign) {
        items_->push_back(std::make_shared<ForeignObject>());
        continue;
      }
      std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments;
      if (itemScript.attachments) {
        attachments.emplace();
        for (const ProviderScript& provider : *itemScript.attachments) {
          attachments->push_back(std::make_shared<HostItemProvider>(core_, provider, index++));
        }
      }
      items_->push_back(std::make_shared<HostExtensionItem>(std::move(attachments), itemScript.attributedContentText));
    }
  }

  std::optional<std::vector<std::shared_ptr<NSObject>>> inputItems() const override { return items_; }

  void openURL(const URL& url, OpenURLCompletionHandler handler) override {
    {
      std::lock_guard lock(core_->mutex);
      core_->record.hostOpened.push_back(url.absoluteString());
    }
    const HostScript& script = core_->script;
    bool withhold = script.hostOpens == HostOpens::never;
    // Never synchronous: the open completion always comes from a pool thread.
    core_->schedule(std::chrono::milliseconds(0), /*synchronous=*/false, withhold, /*countAsPending=*/!withhold,
                    [core = core_.get(), url, handler = std::move(handler)]() mutable {
                      const HostScript& script = core->script;
                      if (script.contextGone == ContextGone::beforeOpenCompletion) core->withdrawContext();
                      bool opened = false;
                      switch (script.hostOpens) {
                        case HostOpens::opened:
                          opened = true;
                          break;
                        case HostOpens::byOpener: {
                          std::vector<std::string> argv = script.opener;
                          argv.push_back(url.absoluteString());
                          opened = runProgram(argv);
                          break;
                        }
                        case HostOpens::notOpened:
                        case HostOpens::never:
                          break;
                      }
                      {
                        std::lock_guard lock(core->mutex);
                        core->record.hostAnswers.push_back(opened);
                      }
                      std::move(handler)(opened);
                    });
  }

  void completeRequestReturningItems(std::optional<std::vector<std::shared_ptr<NSExtensionItem>>> items,
                                     std::optional<CompleteRequestCompletionHandler> handler) override {
    {
      std::lock_guard lock(core_->mutex);
      core_->record.completions.push_back({!items.has_value(), MainQueue::isMainThread()});
    }
    if (handler) {
      core_->schedule(std::chrono::milliseconds(0), false, false, true,
                      [handler = std::move(*handler)]() mutable { std::move(handler)(false); });
    }
    MainQueue::shared().wake();
  }

 private:
  std::shared_ptr<Core> core_;
  std::optional<std::vector<std::shared_ptr<NSObject>>> items_;
};

class RecordingWorkspace final : public NSWorkspace {
 public:
  RecordingWorkspace(std::shared_ptr<Core> core, std::function<bool(const URL&)> open)
      : core_(std::move(core)), open_(std::move(open)) {}

  bool openURL(const URL& url) override {
    {
      std::lock_guard lock(core_->mutex);
      core_->record.workspaceOpened.push_back(url.absoluteString());
    }
    bool opened = open_(url);
    std::lock_guard lock(core_->mutex);
    core_->record.workspaceAnswers.push_back(opened);
    return opened;
  }

 private:
  std::shared_ptr<Core> core_;
  std::function<bool(const URL&)> open_;
};

}  // namespace

SubstituteHost::SubstituteHost(HostScript script) : core_(std::make_shared<Core>(std::move(script))) {}

SubstituteHost::~SubstituteHost() {
  core_->pool.shutDown();
  std::vector<std::move_only_function<void() &&>> withheld;
  std::shared_ptr<NSViewController> controller;
  {
    std::lock_guard lock(core_->mutex);
    withheld.swap(core_->withheld);
    controller.swap(core_->controller);
  }
  if (controller) controller->setExtensionContext(nullptr);
}

void SubstituteHost::presentExtension(const std::shared_ptr<NSViewController>& controller) {
  {
    std::lock_guard lock(core_->mutex);
    core_->controller = controller;
  }
  if (core_->script.context) controller->setExtensionContext(std::make_shared<HostExtensionContext>(core_));
  controller->loadView();
  for (int appearance = 0; appearance < core_->script.appearances; ++appearance) controller->viewDidAppear();
  if (core_->script.contextGone == ContextGone::beforeOpen) withdrawExtensionContext();
  std::lock_guard lock(core_->mutex);
  core_->presented = true;
}

bool SubstituteHost::finished() const {
  std::lock_guard lock(core_->mutex);
  return core_->presented && core_->pending == 0;
}

void SubstituteHost::withdrawExtensionContext() { core_->withdrawContext(); }

std::shared_ptr<NSWorkspace> SubstituteHost::recordingWorkspace(std::function<bool(const URL&)> open) {
  return std::make_shared<RecordingWorkspace>(core_, std::move(open));
}

std::shared_ptr<NSWorkspace> SubstituteHost::recordingWorkspace(bool opens) {
  return recordingWorkspace([opens](const URL&) { return opens; });
}

HostRecord SubstituteHost::record() const {
  std::lock_guard lock(core_->mutex);
  return core_->record;
}

}  // namespace zarvo
