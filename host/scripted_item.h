// `ScriptedItem`: what a scripted provider delivers for `loadItemForTypeIdentifier`, or
// nothing, in as little room as a script of many items needs: a text is held as the
// string itself, any other item (a URL alone takes over a hundred bytes) once on the
// heap, shared by the copies of the script. Immutable; any thread.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/item_provider.h"

namespace zarvo {

class ScriptedItem {
 public:
  ScriptedItem() = default;
  ScriptedItem(std::nullopt_t) {}
  // Implicit, as the item it holds: a script says `.item = URL(...)`.
  template <typename Item>
    requires std::constructible_from<LoadedItem, Item>
  ScriptedItem(Item&& item) : ScriptedItem(std::optional<LoadedItem>(std::forward<Item>(item))) {}
  ScriptedItem(std::optional<LoadedItem> item);

  explicit operator bool() const { return !std::holds_alternative<std::monostate>(held_); }
  // The item, as a value of its own for one delivery; none for nothing.
  std::optional<LoadedItem> loaded() const;

 private:
  std::variant<std::monostate, std::string, std::shared_ptr<const LoadedItem>> held_;
};

}  // namespace zarvo
