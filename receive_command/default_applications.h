// Which application the desktop records as the default for a type: the mimeapps.list
// files of the freedesktop MIME applications associations, looked up in the order that
// xdg-mime and GIO read them. Only what is recorded counts here; with nothing recorded
// the desktop picks among the entries that declare the type, and that is no one's
// choice.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo {

// The user's mimeapps.list, where `xdg-mime default` records a default: in
// XDG_CONFIG_HOME when that is absolute, else in ~/.config; none without either.
std::optional<std::filesystem::path> userMimeAppsList();

// The first desktop file ID that the [Default Applications] group of the mimeapps.list
// at `list` names for `type`; none when the file cannot be read or names none.
std::optional<std::string> defaultApplicationIn(const std::filesystem::path& list, std::string_view type);

// A default application as it is recorded: its desktop file ID, and the mimeapps.list
// that records it.
struct RecordedDefault {
  std::string application;
  std::filesystem::path list;
};

// The directories that hold the desktop entries, in the order they are looked up: the
// "applications" directory of the data home, then of each of XDG_DATA_DIRS
// (/usr/local/share, /usr/share). Reads the environment.
std::vector<std::filesystem::path> applicationDirectories();

// The default recorded for `type`: the first desktop file ID named in the first of
// these that names one, each "$desktop-mimeapps.list" (for every desktop of
// XDG_CURRENT_DESKTOP, in lower case) before "mimeapps.list": in the configuration home
// and XDG_CONFIG_DIRS (/etc/xdg), then in the "applications" directory of the data home
// and of XDG_DATA_DIRS (/usr/local/share, /usr/share). Named whether or not that
// application's entry is installed. Reads the environment, so safe from any thread that
// does not change it.
std::optional<RecordedDefault> recordedDefaultApplication(std::string_view type);

// Takes `application` out of what the [Default Applications] group of the mimeapps.list
// at `list` names for `type`: the line goes when it named nothing else, and otherwise
// names the rest, in order. Every other byte of the file stays as it was. The edited
// file is written beside the one it replaces (the target, when `list` is a symbolic
// link, which stays) with its mode, and moved into place, so that no reader finds
// half a file. Whether anything was taken out; an error when the file cannot be read
// or replaced. Nothing is written when nothing is taken out.
std::expected<bool, Error> removeDefaultApplication(const std::filesystem::path& list, std::string_view type,
                                                    std::string_view application);

}  // namespace zarvo
