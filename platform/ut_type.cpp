#include "platform/ut_type.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace zarvo {

// The text of system_types.tsv, generated into the build.
extern const char kSystemTypesTSV[];

namespace {

struct DeclaredType {
  std::string identifier;
  std::optional<std::string> preferredFilenameExtension;
  std::vector<std::size_t> parents;
};

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    std::size_t begin = part.find_first_not_of(' ');
    std::size_t end = part.find_last_not_of(' ');
    if (begin != std::string::npos) parts.push_back(part.substr(begin, end - begin + 1));
  }
  return parts;
}

class Registry {
 public:
  Registry() {
    std::stringstream table(kSystemTypesTSV);
    std::string line;
    std::getline(table, line);  // The header.
    std::vector<std::vector<std::string>> parentNames;
    while (std::getline(table, line)) {
      if (line.empty()) continue;
      std::vector<std::string> fields;
      std::stringstream row(line);
      std::string field;
      while (std::getline(row, field, '\t')) fields.push_back(field);
      fields.resize(3);
      DeclaredType type{fields[0], std::nullopt, {}};
      if (!fields[2].empty()) type.preferredFilenameExtension = fields[2];
      index_.emplace(type.identifier, types_.size());
      types_.push_back(std::move(type));
      parentNames.push_back(splitList(fields[1]));
    }
    for (std::size_t i = 0; i < types_.size(); ++i) {
      for (const std::string& name : parentNames[i]) {
        auto parent = index_.find(name);
        // Every parent is a declared row; the table is checked by the tests.
        if (parent != index_.end()) types_[i].parents.push_back(parent->second);
      }
    }
  }

  std::optional<std::size_t> find(std::string_view identifier) const {
    auto found = index_.find(identifier);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  const DeclaredType& at(std::size_t index) const { return types_[index]; }

  bool conforms(std::size_t type, std::size_t target) const {
    if (type == target) return true;
    for (std::size_t parent : types_[type].parents) {
      if (conforms(parent, target)) return true;
    }
    return false;
  }

  static const Registry& shared() {
    static const Registry registry;
    return registry;
  }

 private:
  std::vector<DeclaredType> types_;
  std::map<std::string, std::size_t, std::less<>> index_;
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
