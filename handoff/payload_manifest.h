// The manifest of a payload list: the extension's side of the manifest writer, which
// splits the list by kind and hands the lists to `manifestObject` (manifest.h).
#pragma once

#include <vector>

#include "handoff_format/manifest.h"
#include "shell/payload.h"

namespace zarvo {

// The manifest object of `payloads`: each payload's string in "files", "text" or
// "urls" by its kind, in list order. The strings are moved, not copied.
JSONObject manifestObject(std::vector<Payload> payloads);

}  // namespace zarvo
