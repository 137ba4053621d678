// The names in a directory that may be symbolic links, read once: a caller resolving
// many paths of one directory looks up only those.
//
//   std::optional<std::set<std::string>> links = namesThatMayBeLinks("/home/ann/Pictures");
#pragma once

#include <optional>
#include <set>
#include <string>

namespace zarvo {

// The names in `directory` listed as symbolic links, and those whose kind the file
// system does not tell; none when it cannot be listed (then any name may be one). Any
// thread.
std::optional<std::set<std::string>> namesThatMayBeLinks(const std::string& directory);

}  // namespace zarvo
