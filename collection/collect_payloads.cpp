// ShareViewController::collectPayloads: the first step of a run, on the main thread,
// once per appearance; its completion runs once, on the main queue. Declared in
// shell/share_view_controller.h.
#include "collection/fan_out_join.h"
#include "shell/share_view_controller.h"

namespace zarvo {
namespace {

// The request's input items as extension items, in order. Empty without a context,
// without items, and when any one element is of another class: the conversion succeeds
// or fails as a whole, so one foreign element empties the list.
std::vector<std::shared_ptr<NSExtensionItem>> extensionItems(const std::shared_ptr<NSExtensionContext>& context) {
  if (!context) return {};
  std::optional<std::vector<std::shared_ptr<NSObject>>> objects = context->inputItems();
  if (!objects) return {};
  std::vector<std::shared_ptr<NSExtensionItem>> items;
  items.reserve(objects->size());
  for (const std::shared_ptr<NSObject>& object : *objects) {
    auto item = std::dynamic_pointer_cast<NSExtensionItem>(object);
    if (!item) return {};
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

void ShareViewController::collectPayloads(CollectCompletion completion) {
  fanOutAndJoin(extensionItems(extensionContext()), &ShareViewController::loadPayload, std::move(completion));
}

}  // namespace zarvo
