#include "collection/fan_out_join.h"

#include <cstdint>
#include <mutex>

#include "collection/payload_table.h"
#include "platform/dispatch_group.h"
#include "platform/main_queue.h"
#include "platform/ns_lock.h"

namespace zarvo {
namespace {

using Payload = ShareViewController::Payload;

// What one run's load completions share: the table, the lock that serialises its writes,
// and the group, so that a load completion carries a single reference. The join holds
// the table alone: were it to hold this state, and with it the group that holds the
// join, a load whose handler the host drops uncalled would keep the whole run, and the
// controller, alive for good.
struct CollectionState {
  explicit CollectionState(std::size_t attachmentCount) : table(std::make_shared<PayloadTable>(attachmentCount)) {}

  std::shared_ptr<PayloadTable> table;
  NSLock lock;  // Guards `table` writes, and nothing else.
  std::shared_ptr<DispatchGroup> group = DispatchGroup::create();
};

std::vector<std::shared_ptr<NSItemProvider>> flattenAttachments(
    const std::vector<std::shared_ptr<NSExtensionItem>>& inputItems) {
  std::vector<std::shared_ptr<NSItemProvider>> attachments;
  for (const std::shared_ptr<NSExtensionItem>& item : inputItems) {
    std::optional<std::vector<std::shared_ptr<NSItemProvider>>> itemAttachments = item->attachments();
    if (!itemAttachments) continue;
    // The first list is taken as it is: a share of one item holds its list once more,
    // not twice.
    if (attachments.empty()) {
      attachments = std::move(*itemAttachments);
    } else {
      attachments.insert(attachments.end(), std::make_move_iterator(itemAttachments->begin()),
                         std::make_move_iterator(itemAttachments->end()));
    }
  }
  return attachments;
}

// The items' own texts, for a run in which no attachment produced anything.
std::vector<Payload> contentTexts(const std::vector<std::shared_ptr<NSExtensionItem>>& inputItems) {
  std::vector<Payload> texts;
  for (const std::shared_ptr<NSExtensionItem>& item : inputItems) {
    std::optional<NSAttributedString> text = item->attributedContentText();
    if (text && !text->string().empty()) texts.push_back(Payload::text(text->string()));
  }
  return texts;
}

}  // namespace

void fanOutAndJoin(std::vector<std::shared_ptr<NSExtensionItem>> inputItems, const LoadStep& load,
                   ShareViewController::CollectCompletion completion) {
  std::vector<std::shared_ptr<NSItemProvider>> attachments = flattenAttachments(inputItems);
  auto state = std::make_shared<CollectionState>(attachments.size());

  for (std::size_t position = 0; position < attachments.size(); ++position) {
    state->group->enter();  // Before the load starts, never after.
    auto index = static_cast<std::int64_t>(position);
    // Runs on the host's delivery thread, or on the main thread inside `load`.
    load(attachments[position], [state, index](std::optional<Payload> payload) {
      if (payload) {
        std::lock_guard guard(state->lock);
        state->table->store(index, std::move(*payload));
      }
      state->group->leave();  // After the store.
    });
  }

  // Registered after the last load call has returned. Every leave happens-before the
  // join, so it reads the table without the lock, and nothing writes it any more.
  state->group->notify(MainQueue::shared(), [table = state->table, inputItems = std::move(inputItems),
                                             completion = std::move(completion)]() mutable {
    std::vector<Payload> payloads = table->takeInIndexOrder();
    if (payloads.empty()) payloads = contentTexts(inputItems);
    std::move(completion)(std::move(payloads));
  });
}

}  // namespace zarvo
