// Where the current user's application data lives on Linux: the XDG base directory
// rules, in the one place that both the extension's file manager and the receiving side
// read them from.
#pragma once

#include <filesystem>
#include <optional>

namespace zarvo {

// $XDG_DATA_HOME when it is an absolute path, otherwise $HOME/.local/share when HOME is
// an absolute path, otherwise none (a relative directory would put relative paths into
// manifests and links). Taken as written: neither resolved nor normalised, and not
// required to exist. Reads the environment, so safe from any thread that does not
// change it.
std::optional<std::filesystem::path> userDataDirectory();

}  // namespace zarvo
