// Whether a URL names a file of this machine: what the command checks of every file URL
// it hands to the extension, given as an argument or as --data bytes, since a file URL
// that names another machine (file://otherhost/etc/passwd) would reach the main
// application as the local file of the same path.
#pragma once

#include <optional>
#include <string>

#include "base/url.h"

namespace zarvo {

// For a file URL: none when its authority names this machine (no host, or "localhost"
// in any case, and no user or port); otherwise why not, as a phrase that follows "a
// file URL" ("that names another machine (otherhost)").
std::optional<std::string> whyNotAFileOfThisMachine(const URL& url);

}  // namespace zarvo
