// Reading property lists (XML or binary) with libplist.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

class PropertyList {
 public:
  // Reads and parses the file; on failure an error naming the file and what was wrong.
  static std::expected<PropertyList, Error> readFile(const std::filesystem::path& path);

  // The value at a path of dictionary keys from the root, if it is of the asked kind.
  std::optional<std::string> string(std::initializer_list<std::string_view> keyPath) const;
  std::optional<bool> boolean(std::initializer_list<std::string_view> keyPath) const;
  std::optional<std::int64_t> integer(std::initializer_list<std::string_view> keyPath) const;
  bool isDictionary(std::initializer_list<std::string_view> keyPath) const;

 private:
  explicit PropertyList(std::shared_ptr<void> root) : root_(std::move(root)) {}
  void* node(std::initializer_list<std::string_view> keyPath) const;

  std::shared_ptr<void> root_;  // A plist_t, freed with plist_free.
};

}  // namespace zarvo
