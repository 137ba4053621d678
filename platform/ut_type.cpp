#include "platform/ut_type.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/system_types_table.h"

namespace zarvo {

namespace {

// The rows' identifiers and extensions as the strings the registry hands out, made on
// first use from the generated table.
struct RowStrings {
  RowStrings() {
    identifiers.reserve(kSystemTypeCount);
    extensions.reserve(kSystemTypeCount);
    for (std::size_t row = 0; row < kSystemTypeCount; ++row) {
      identifiers.emplace_back(kSystemTypes[row].identifier);
      std::string_view extension = kSystemTypes[row].preferredFilenameExtension;
      extensions.push_back(extension.empty() ? std::nullopt : std::optional<std::string>(extension));
    }
  }

  static const RowStrings& shared() {
    static const RowStrings strings;
    return strings;
  }

  std::vector<std::string> identifiers;
  std::vector<std::optional<std::string>> extensions;
};

// FNV-1a: identifiers are short, and every attachment looks several of them up.
struct IdentifierHash {
  std::size_t operator()(std::string_view text) const {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return static_cast<std::size_t>(hash);
  }
};

// The row of `identifier` in the table, or none. The index is made once, from the
// generated rows.
std::optional<std::size_t> rowOf(std::string_view identifier) {
  static const auto* index = [] {
    auto* rows = new std::unordered_map<std::string_view, std::size_t, IdentifierHash>;
    rows->reserve(kSystemTypeCount);
    for (std::size_t row = 0; row < kSystemTypeCount; ++row) rows->emplace(kSystemTypes[row].identifier, row);
    return rows;
  }();
  auto found = index->find(identifier);
  if (found == index->end()) return std::nullopt;
  return found->second;
}

UTType declared(std::string_view identifier) {
  auto type = UTType::typeWithIdentifier(identifier);
  if (!type) std::abort();  // The three core types are rows of the built-in table.
  return *type;
}

}  // namespace

std::optional<UTType> UTType::typeWithIdentifier(std::string_view identifier) {
  std::optional<std::size_t> row = rowOf(identifier);
  if (!row) return std::nullopt;
  return UTType(*row);
}

UTType UTType::fileURL() {
  static const UTType type = declared("public.file-url");
  return type;
}

UTType UTType::url() {
  static const UTType type = declared("public.url");
  return type;
}

UTType UTType::text() {
  static const UTType type = declared("public.text");
  return type;
}

const std::string& UTType::identifier() const { return RowStrings::shared().identifiers[index_]; }

const std::optional<std::string>& UTType::preferredFilenameExtension() const {
  return RowStrings::shared().extensions[index_];
}

bool UTType::conformsTo(const UTType& other) const { return kSystemTypes[index_].conformsToRow(other.index_); }

bool typeIdentifierConformsTo(std::string_view identifier, std::string_view target) {
  if (identifier == target) return true;
  auto type = UTType::typeWithIdentifier(identifier);
  auto targetType = UTType::typeWithIdentifier(target);
  return type && targetType && type->conformsTo(*targetType);
}

}  // namespace zarvo
