/*
 * Moves an item into the form that suits its kind, and copies a full `LoadedItem` back out on each
 * request.
 */
#include "host/scripted_item.h"

namespace zarvo {

ScriptedItem::ScriptedItem(std::optional<LoadedItem> item) {
  // Leaves `held_` at `std::monostate`, which reads as false.
  if (!item) return;
  if (std::string* text = std::get_if<std::string>(&*item)) {
    held_ = std::move(*text);
  } else {
    held_ = std::make_shared<const LoadedItem>(std::move(*item));
  }
}

std::optional<LoadedItem> ScriptedItem::loaded() const {
  if (const std::string* text = std::get_if<std::string>(&held_)) return LoadedItem(*text);
  if (const auto* other = std::get_if<std::shared_ptr<const LoadedItem>>(&held_)) return **other;
  return std::nullopt;
}

}  // namespace zarvo
