#include "platform/property_list.h"

#include <plist/plist.h>

#include "io/file_io.h"

#include <cstdlib>
#include <limits>

namespace zarvo {

std::expected<PropertyList, Error> PropertyList::readFile(const std::filesystem::path& path) {
  // A bundle's property list is a few KiB; anything near this is not one.
  constexpr std::size_t kLargestPropertyList = std::size_t{16} << 20;
  std::expected<std::string, Error> bytes = zarvo::readFile(FileSystem::kernel(), path, kLargestPropertyList);
  if (!bytes) return std::unexpected(bytes.error());
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
  if (root == nullptr) return std::unexpected(Error(path.string(), "not a property list"));
  return PropertyList(std::shared_ptr<void>(root, [](void* node) { plist_free(static_cast<plist_t>(node)); }));
}

void* PropertyList::node(std::initializer_list<std::string_view> keyPath) const {
  plist_t current = root_.get();
  for (std::string_view key : keyPath) {
    if (current == nullptr || plist_get_node_type(current) != PLIST_DICT) return nullptr;
    current = plist_dict_get_item(current, std::string(key).c_str());
  }
  return current;
}

std::optional<std::string> PropertyList::string(std::initializer_list<std::string_view> keyPath) const {
  plist_t value = node(keyPath);
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(value, &text);
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  std::free(text);  // libplist allocates with malloc.
  return result;
}

std::optional<bool> PropertyList::boolean(std::initializer_list<std::string_view> keyPath) const {
  plist_t value = node(keyPath);
  if (value == nullptr || plist_get_node_type(value) != PLIST_BOOLEAN) return std::nullopt;
  std::uint8_t flag = 0;
  plist_get_bool_val(value, &flag);
  return flag != 0;
}

std::optional<std::int64_t> PropertyList::integer(std::initializer_list<std::string_view> keyPath) const {
  plist_t value = node(keyPath);
  if (value == nullptr || plist_get_node_type(value) != PLIST_UINT) return std::nullopt;
  std::uint64_t number = 0;
  plist_get_uint_val(value, &number);
  return static_cast<std::int64_t>(number);
}

bool PropertyList::isDictionary(std::initializer_list<std::string_view> keyPath) const {
  plist_t value = node(keyPath);
  return value != nullptr && plist_get_node_type(value) == PLIST_DICT;
}

}  // namespace zarvo
