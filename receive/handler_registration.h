// Making zarvo-receive the user's default handler of zarvo: links, through the
// desktop's own machinery: a desktop entry where the XDG lookup finds it, and
// `xdg-mime default` naming it for x-scheme-handler/zarvo.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace zarvo {

inline constexpr std::string_view kHandlerDesktopEntry = "zarvo-receive.desktop";

// Registers `executable` (this zarvo-receive) as the handler. The installed desktop
// entry is used when it is the one the desktop finds first ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS, each + "/applications") and its Exec runs `executable`; otherwise a
// copy of `installedEntry` whose Exec names `executable` by its absolute path is written
// into $XDG_DATA_HOME/applications. Returns the entry registered. Needs xdg-mime.
std::expected<std::filesystem::path, Error> registerAsHandler(const std::filesystem::path& executable,
                                                              const std::filesystem::path& installedEntry);

// `path` as one argument of a desktop entry's Exec key: quoted and escaped as the
// Desktop Entry Specification asks when it holds anything but letters, digits and
// "/._+-", then escaped as a string value (so "\" becomes "\\\\" and "%" "%%").
std::string desktopExecArgument(const std::string& path);

}  // namespace zarvo
