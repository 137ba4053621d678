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
// into $XDG_DATA_HOME/applications (refused for a path holding "%", which no Exec key
// can name so that GLib and xdg-open both run it). Then asks xdg-mime whether the entry
// is now the default, since `xdg-mime default` exits 0 when it could not write
// mimeapps.list; an error when it is not, with the first line xdg-mime printed (which
// is shown nowhere else). Returns the entry registered. Needs xdg-mime. Points this
// process's standard output and error elsewhere while xdg-mime runs: for a process of
// one thread.
std::expected<std::filesystem::path, Error> registerAsHandler(const std::filesystem::path& executable,
                                                              const std::filesystem::path& installedEntry);

// `path` as one argument of a desktop entry's Exec key: in double quotes, with `"`, `` ` ``,
// `$` and `\` escaped, when it holds anything but letters, digits and "/._+-" (what GLib
// and xdg-open unquote), then escaped as a key file's string value (so "\" becomes
// "\\\\" and "%" "%%").
std::string desktopExecArgument(const std::string& path);

}  // namespace zarvo
