// Making zarvo-receive the user's default handler of zarvo: links when the user asks
// (`zarvo-receive --register`), through the desktop's own machinery: a desktop entry of
// the user's own that declares the scheme, and `xdg-mime default` naming it; and
// undoing that (`zarvo-receive --unregister`).
//
// The installed entry declares no scheme, so that installing the command makes it
// nobody's handler: an entry that declares one may be picked by the desktop's caches
// for every user who has chosen none.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zarvo {

inline constexpr std::string_view kHandlerDesktopEntry = "zarvo-receive.desktop";

// What to do when another application's entry is the recorded default for zarvo: links
// (see default_applications.h): leave it and refuse, or take its place.
enum class AnotherDefault { refuse, replace };

struct Registration {
  std::filesystem::path entry;            // The user's desktop entry that was written.
  std::optional<std::string> replaced{};  // The desktop file ID that was the default before.
};

// Registers `executable` (this zarvo-receive) as the handler. Refused, with nothing
// written, when another application's recorded default is a registered handler
// (registered_handler.h: its entry exists and can be launched) and `anotherDefault`
// says to leave it: the message names that default and says to pass --replace. A
// default that is nobody's handler is replaced, and named in `replaced`. Refused too
// when the configuration directory is not this user's own (`resolveOwnDirectory`: root
// with a user's HOME, say). Otherwise writes into $XDG_DATA_HOME/applications, under the
// installed entry's desktop file ID so that it shadows that entry for this user alone,
// a copy of `installedEntry` that declares x-scheme-handler/zarvo and whose Exec names
// `executable` by its absolute path (refused for a path holding "%", which no Exec key
// can name so that GLib and xdg-open both run it), and records it as the default in
// the user's mimeapps.list (`setDefaultApplication`), every other byte of which stays,
// under the `MimeAppsListLock` that every --register and --unregister takes, so that
// none loses another's change. What it writes is never writable by group or others,
// whatever the umask: the directories it makes are 0700, made only where they stay this
// user's (`checkMayMakeDirectoryIn`), the entry 0644. Then asks `xdg-mime query
// default` whether the desktop takes the entry. Whatever fails, what it made is undone
// before it returns: the directories it made, the entry (or the one an earlier
// registration wrote, put back), the list as it was. Needs xdg-mime.
std::expected<Registration, Error> registerAsHandler(const std::filesystem::path& executable,
                                                     const std::filesystem::path& installedEntry,
                                                     AnotherDefault anotherDefault);

// What `unregisterAsHandler` did.
struct Unregistration {
  // Another application's default, which stays, with everything else: nothing was
  // changed.
  std::optional<std::string> otherDefault{};
  // The user's entry that --register wrote, removed.
  std::optional<std::filesystem::path> removedEntry{};
  // A user's entry of this desktop file ID that runs another program, left as it was.
  std::optional<std::filesystem::path> foreignEntry{};
  // Whether zarvo-receive's default was taken out of the user's mimeapps.list.
  bool removedDefault = false;
  // The default the desktop now records in its place, if any.
  std::optional<std::string> defaultNow{};
};

// Undoes `registerAsHandler` (`zarvo-receive --unregister`), under the same lock,
// unless another application's default is recorded, which it names and leaves,
// changing nothing; refused, changing nothing, when the directory of the user's entry or
// of the user's mimeapps.list is not this user's own (root with a user's HOME). Else
// removes the user's $XDG_DATA_HOME/applications/zarvo-receive.desktop when it is the
// one --register writes (a regular file whose Exec runs a zarvo-receive), and takes
// zarvo-receive.desktop out of the x-scheme-handler/zarvo default of the user's
// mimeapps.list, every other line kept byte for byte (no xdg-mime command unsets a
// default). A default of zarvo-receive.desktop recorded in another file (for every
// user, say) is an error that changes nothing, and so is one that stays recorded
// there once the user's is gone.
std::expected<Unregistration, Error> unregisterAsHandler();

// `path` as one argument of a desktop entry's Exec key: in double quotes, with `"`, `` ` ``,
// `$` and `\` escaped, when it holds anything but letters, digits and "/._+-" (what GLib
// and xdg-open unquote), then escaped as a key file's string value (so "\" becomes
// "\\\\" and "%" "%%").
std::string desktopExecArgument(const std::string& path);

}  // namespace zarvo
