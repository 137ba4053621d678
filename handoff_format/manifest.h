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

// The manifest object of a share's files (absolute paths), texts and links (absolute
// URL strings), each list in payload order, ready for the JSON writer. The lists are
// moved into it, not copied.
JSONObject manifestObject(ManifestContents contents);

}  // namespace zarvo
