// The broker's check of a link the confined process asks it to open: the process
// names what the share made, and nothing else gets opened unconfined on its word.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zarvo {

// Nothing when `link` is a hand-off link (zarvo://share?manifest=<path>, read as
// strictly as the receiver reads it) whose manifest lies directly in the share
// directory `resolvedShareDirectory` (its directory, resolved, is that one), is named
// as a manifest is, and is a regular file of this user that neither group nor others
// can write, not a symbolic link. A refusal naming what is wrong otherwise. Any thread.
std::expected<void, Error> checkShareLink(std::string_view link, const std::filesystem::path& resolvedShareDirectory);

}  // namespace zarvo
