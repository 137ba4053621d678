#include "platform/ut_type.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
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

// The row of `identifier` in the sorted table, or none.
std::optional<std::size_t> rowOf(std::string_view identifier) {
  const SystemType* end = kSystemTypes + kSystemTypeCount;
  const SystemType* found = std::lower_bound(
      kSystemTypes, end, identifier, [](const SystemType& row, std::string_view name) { return row.identifier < name; });
  if (found == end || found->identifier != identifier) return std::nullopt;
  return static_cast<std::size_t>(found - kSystemTypes);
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

UTType UTType::fileURL() { return declared("public.file-url"); }
UTType UTType::url() { return declared("public.url"); }
UTType UTType::text() { return declared("public.text"); }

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
