// The type registry's table, generated into the build from system_types.tsv
// (platform/generate_system_types.cmake): one row per declared type, in the order of
// their identifiers, with the set of types it conforms to already worked out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarvo {

// Enough for 256 types; the generator refuses a longer table.
inline constexpr std::size_t kConformanceWords = 8;

struct SystemType {
  std::string_view identifier;
  std::string_view preferredFilenameExtension;  // Empty when the type has none.
  // Bit i: conforms to kSystemTypes[i], itself included, through any chain of parents.
  std::array<std::uint32_t, kConformanceWords> conformsTo;

  bool conformsToRow(std::size_t row) const { return (conformsTo[row / 32] >> (row % 32)) & 1u; }
};

extern const SystemType kSystemTypes[];
extern const std::size_t kSystemTypeCount;

}  // namespace zarvo
