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
#include "base/file_descriptor.h"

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

// The lock that serialises zarvo-receive's changes to the mimeapps.list in one
// directory, so that no two of them read the same file and each write back its own
// change (one would lose the other's): an exclusive flock(2) on that directory itself,
// which makes no file beside the user's. Waited for; held for as long as the object
// lives. Any thread.
class MimeAppsListLock {
 public:
  // Takes the lock of the directory that holds `list`, which must exist.
  static std::expected<MimeAppsListLock, Error> take(const std::filesystem::path& list);

 private:
  explicit MimeAppsListLock(FileDescriptor directory) : directory_(std::move(directory)) {}
  FileDescriptor directory_;
};

// What a mimeapps.list held before a change: its bytes, none when there was no file.
struct ListBefore {
  std::optional<std::string> contents;
};

// Every change below edits the file as bytes, every other line and group kept byte for
// byte, under the caller's `MimeAppsListLock`. The edited file is written under a
// temporary name of its own beside the one it replaces (the target, when `list` is a
// symbolic link, which stays a link to it) with its mode, and moved into place, so that
// no reader finds half a file. A file that its owner may not write (no owner write
// bit, which root does not heed) is refused, never replaced: its owner made it so.

// Makes `application` the default for `type` in the mimeapps.list at `list`, as
// `xdg-mime default` records it ("TYPE=APPLICATION"): in place of the first line of
// `type` in the [Default Applications] group, else as the group's first line, else in
// that group added at the end; a new file of mode 0644 when there is none. What the
// file held before.
std::expected<ListBefore, Error> setDefaultApplication(const std::filesystem::path& list, std::string_view type,
                                                       std::string_view application);

// Puts back what the file held before a change: those bytes, or no file.
std::expected<void, Error> restoreMimeAppsList(const std::filesystem::path& list, const ListBefore& before);

// Takes `application` out of what the [Default Applications] group of the mimeapps.list
// at `list` names for `type`: the line goes when it named nothing else, and otherwise
// names the rest, in order. Whether anything was taken out; an error when the file
// cannot be read or replaced. Nothing is written when nothing is taken out.
std::expected<bool, Error> removeDefaultApplication(const std::filesystem::path& list, std::string_view type,
                                                    std::string_view application);

}  // namespace zarvo
