// `UTType`: the type registry, a fixed table of the system-declared uniform type
// identifiers that shares carry, with their conformances and preferred filename
// extensions (system_types.tsv, generated into the build as a table with every
// conformance worked out: system_types_table.h, indexed by identifier on first use).
//
// The registry is the only source of a stored file's extension, so nothing a sharing
// application supplies can choose what goes into a file name. Read-only; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class UTType {
 public:
  // The type the registry declares under `identifier`, or none when it declares none.
  static std::optional<UTType> typeWithIdentifier(std::string_view identifier);

  // "public.file-url", "public.url" and "public.text".
  static UTType fileURL();
  static UTType url();
  static UTType text();

  const std::string& identifier() const;

  // The preferred filename extension without a leading full stop, or none.
  const std::optional<std::string>& preferredFilenameExtension() const;

  // True when this type is `other` or conforms to it through the registry's
  // conformances, transitively.
  bool conformsTo(const UTType& other) const;

  friend bool operator==(const UTType& a, const UTType& b) { return a.index_ == b.index_; }

 private:
  explicit UTType(std::size_t index) : index_(index) {}
  std::size_t index_;
};

// Whether a type registered as `identifier` conforms to `target`: the same identifier,
// or a declared type that conforms to a declared `target`. An identifier the registry
// does not declare conforms only to itself.
bool typeIdentifierConformsTo(std::string_view identifier, std::string_view target);

}  // namespace zarvo
