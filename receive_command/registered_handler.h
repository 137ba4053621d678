// What counts as the registered handler of a type, the one rule that zarvo-receive
// (--register, --handler) and scripts/share (through --handler) follow: the default
// the desktop records for it (default_applications.h) when that default's desktop
// entry exists and can be launched, as the desktop's own launchers would. A default
// whose entry is gone (an application uninstalled, an entry never installed) or cannot
// be started is nobody's handler: opening a link would find no application, and
// registering another takes its place without --replace.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarvo {

// The type of zarvo: links, whose handler the commands look for.
inline constexpr std::string_view kZarvoLinkType = "x-scheme-handler/zarvo";

struct RegisteredHandler {
  std::string application;      // Its desktop file ID ("zarvo.desktop").
  std::filesystem::path entry;  // The desktop entry that the ID names.
};

// Why a recorded default is no handler, or that none is recorded.
struct NoRegisteredHandler {
  // The desktop file ID recorded, when one is.
  std::string recorded;
  // What the message says after "No zarvo: handler is registered: ": "no default is
  // recorded", "the default zarvo.desktop has no desktop entry", "the desktop entry
  // /usr/share/applications/zarvo.desktop of the default zarvo.desktop cannot be
  // launched: its program zarvo-app is not found".
  std::string why;
};

// The registered handler of `type` (x-scheme-handler/zarvo), by the rule above. The
// entry is the first file of that desktop file ID in `applicationDirectories()` ("a-b.
// desktop" also as a/b.desktop), which hides any later one; it can be launched when its
// main group is of Type=Application, not Hidden, with an Exec whose program (and a
// TryExec, when it has one) is an executable file, by its path or on PATH. Reads the
// environment and the files.
std::expected<RegisteredHandler, NoRegisteredHandler> registeredHandler(std::string_view type);

// The program that the first argument of a desktop entry's Exec key names, unquoted
// and unescaped as GLib reads it ("/opt/Zarvo Share/bin/zarvo-receive"); empty when the
// entry has no Exec key in its main group.
std::string programOfDesktopEntry(const std::string& entry);

}  // namespace zarvo
