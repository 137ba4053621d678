// What a scripted provider delivers, in as little room as a script of many items needs.
//
// `ScriptedItem`, for `loadItemForTypeIdentifier`, or nothing: a text is held as the
// string itself, any other item (a URL alone takes over a hundred bytes) once on the
// heap, shared by the copies of the script. `ScriptedBytes`, for
// `loadDataRepresentationForTypeIdentifier`, or none: the bytes once on the heap, since
// most providers of a large script have none. Immutable; any thread.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/data.h"
#include "platform/item_provider.h"

namespace zarvo {

class ScriptedItem {
 public:
  ScriptedItem() = default;
  ScriptedItem(std::nullopt_t) {}
  // Implicit, as the item it holds: a script says `.item = URL(...)`.
  template <typename Item>
  requires std::constructible_from<LoadedItem, Item> ScriptedItem(Item&& item)
      : ScriptedItem(std::optional<LoadedItem>(std::forward<Item>(item))) {}
  ScriptedItem(std::optional<LoadedItem> item);

  explicit operator bool() const { return !std::holds_alternative<std::monostate>(held_); }
  // The item, as a value of its own for one delivery; none for nothing.
  std::optional<LoadedItem> loaded() const;

 private:
  std::variant<std::monostate, std::string, std::shared_ptr<const LoadedItem>> held_;
};

class ScriptedBytes {
 public:
  ScriptedBytes() = default;
  ScriptedBytes(std::nullopt_t) {}
  // Implicit, as the bytes it holds: a script says `.data = Data::copyOf(...)`.
  ScriptedBytes(Data bytes) : bytes_(std::make_shared<const Data>(std::move(bytes))) {}

  explicit operator bool() const { return bytes_ != nullptr; }
  const Data& operator*() const { return *bytes_; }
  const Data* operator->() const { return bytes_.get(); }

 private:
  std::shared_ptr<const Data> bytes_;
};

}  // namespace zarvo
