/*
 * Puts manifest counts into words, one phrase per kind, joined in kind order.
 */
#include "handoff_format/manifest_schema.h"

namespace zarvo {

std::string counted(ManifestKind kind, std::size_t count) {
  const ManifestKindNames names = namesOf(kind);
  // Zero takes the plural, as in "0 links".
  return std::to_string(count) + " " + std::string(count == 1 ? names.one : names.many);
}

std::string describe(const ManifestCounts& counts, std::string_view afterFiles) {
  std::string words;
  for (std::size_t i = 0; i < kManifestKinds.size(); ++i) {
    const ManifestKind kind = kManifestKinds[i];
    // With three kinds, index 0 gets nothing, 1 a comma and 2 " and ".
    words += i == 0 ? "" : i + 1 == kManifestKinds.size() ? " and " : ", ";
    words += counted(kind, counts[kind]);
    if (kind == ManifestKind::file) words += afterFiles;
  }
  return words;
}

}  // namespace zarvo
