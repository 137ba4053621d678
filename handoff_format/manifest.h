// The manifest: the JSON object that lists a share's payloads by kind, which the main
// application reads from the share directory. The writer's half; `manifest_reader.h`
// is the reader's, `manifest_schema.h` what both know of its members.
//
// {"files":[paths...],"text":[texts...],"urls":[links...],"version":1}: all four
// members always present, written in the order of their names, each array in payload
// order, nothing trimmed or merged.
#pragma once

#include <cstdint>

#include "base/json_object.h"
#include "handoff_format/manifest_schema.h"

namespace zarvo {

// The largest manifest a receiver reads: 1 GiB. The command that presents the extension
// refuses a share whose manifest could be larger.
inline constexpr std::uint64_t kLargestManifestSize = std::uint64_t{1} << 30;

// What a manifest takes besides its lists' strings and the commas between them, at
// most: {"files":[],"text":[],"urls":[],"version":1} is 44 bytes; a bound with room, so
// that a share's size is told alike whatever member is added.
inline constexpr std::uint64_t kLargestEmptyManifestSize = 64;

constexpr std::uint64_t emptyManifestSize() {
  std::uint64_t size = 2 + kManifestVersionKey.size() + 3;  // {} and "version":
  for (std::int64_t version = kManifestVersion; version > 0; version /= 10) ++size;
  for (ManifestKind kind : kManifestKinds) size += 1 + namesOf(kind).key.size() + 5;  // ,"name":[]
  return size;
}
static_assert(emptyManifestSize() <= kLargestEmptyManifestSize);

// The manifest object of a share's files (absolute paths), texts and links (absolute
// URL strings), each list in payload order, ready for the JSON writer. The lists are
// moved into it, not copied.
JSONObject manifestObject(ManifestContents contents);

}  // namespace zarvo
