#include "platform/ut_type.h"

#include <cstdlib>
#include <unordered_map>
#include <string_view>

namespace zarvo {

// The text of system_types.tsv, generated into the build.
extern const char kSystemTypesTSV[];

namespace {

struct DeclaredType {
  std::string identifier;
  std::optional<std::string> preferredFilenameExtension;
  std::vector<std::size_t> parents;
};

// The fields of `text` between `separator`s, in order; spaces around a field trimmed
// when `trim`. Views into `text`, which is the built-in table and lives for ever.
std::vector<std::string_view> split(std::string_view text, char separator, bool trim) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    std::size_t end = text.find(separator, begin);
    std::string_view part = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (trim) {
      std::size_t first = part.find_first_not_of(' ');
      part = first == std::string_view::npos ? std::string_view() : part.substr(first, part.find_last_not_of(' ') - first + 1);
    }
    parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

class Registry {
 public:
  Registry() {
    std::vector<std::string_view> lines = split(kSystemTypesTSV, '\n', false);
    std::vector<std::vector<std::string_view>> parentNames;
    types_.reserve(lines.size());
    parentNames.reserve(lines.size());
    for (std::size_t row = 1; row < lines.size(); ++row) {  // Row 0 is the header.
      if (lines[row].empty()) continue;
      std::vector<std::string_view> fields = split(lines[row], '\t', false);
      fields.resize(3);
      DeclaredType type{std::string(fields[0]), std::nullopt, {}};
      if (!fields[2].empty()) type.preferredFilenameExtension = std::string(fields[2]);
      index_.emplace(fields[0], types_.size());
      types_.push_back(std::move(type));
      std::vector<std::string_view> parents;
      if (!fields[1].empty()) {
        for (std::string_view parent : split(fields[1], ',', true)) {
          if (!parent.empty()) parents.push_back(parent);
        }
      }
      parentNames.push_back(std::move(parents));
    }
    for (std::size_t i = 0; i < types_.size(); ++i) {
      for (std::string_view name : parentNames[i]) {
        auto parent = index_.find(name);
        // Every parent is a declared row; the table is checked by the tests.
        if (parent != index_.end()) types_[i].parents.push_back(parent->second);
      }
    }
    // Every answer is worked out once: a share asks for every attachment.
    conformance_.assign(types_.size() * types_.size(), false);
    for (std::size_t type = 0; type < types_.size(); ++type) markAncestors(type, type);
  }

  std::optional<std::size_t> find(std::string_view identifier) const {
    auto found = index_.find(identifier);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  const DeclaredType& at(std::size_t index) const { return types_[index]; }

  bool conforms(std::size_t type, std::size_t target) const { return conformance_[type * types_.size() + target]; }

  static const Registry& shared() {
    static const Registry registry;
    return registry;
  }

 private:
  // Marks `ancestor` and everything it conforms to as conformances of `type`.
  void markAncestors(std::size_t type, std::size_t ancestor) {
    std::vector<bool>::reference mark = conformance_[type * types_.size() + ancestor];
    if (mark) return;
    mark = true;
    for (std::size_t parent : types_[ancestor].parents) markAncestors(type, parent);
  }

  std::vector<DeclaredType> types_;
  // Keys are views into the built-in table, which lives for ever.
  std::unordered_map<std::string_view, std::size_t> index_;
  // conformance_[type * count + target]: whether `type` conforms to `target`.
  std::vector<bool> conformance_;
};

UTType declared(std::string_view identifier) {
  auto type = UTType::typeWithIdentifier(identifier);
  if (!type) std::abort();  // The three core types are rows of the built-in table.
  return *type;
}

}  // namespace

std::optional<UTType> UTType::typeWithIdentifier(std::string_view identifier) {
  auto index = Registry::shared().find(identifier);
  if (!index) return std::nullopt;
  return UTType(*index);
}

UTType UTType::fileURL() { return declared("public.file-url"); }
UTType UTType::url() { return declared("public.url"); }
UTType UTType::text() { return declared("public.text"); }

const std::string& UTType::identifier() const { return Registry::shared().at(index_).identifier; }

const std::optional<std::string>& UTType::preferredFilenameExtension() const {
  return Registry::shared().at(index_).preferredFilenameExtension;
}

bool UTType::conformsTo(const UTType& other) const { return Registry::shared().conforms(index_, other.index_); }

bool typeIdentifierConformsTo(std::string_view identifier, std::string_view target) {
  if (identifier == target) return true;
  auto type = UTType::typeWithIdentifier(identifier);
  auto targetType = UTType::typeWithIdentifier(target);
  return type && targetType && type->conformsTo(*targetType);
}

}  // namespace zarvo
