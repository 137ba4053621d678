// The mimeapps.list files and the default each records: see default_applications.h.
#include "receive_command/default_applications.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/system.h"
#include "base/user_data_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// The absolute directories of a colon-separated list in the environment, or of
// `fallback` when it is unset or empty; relative ones are ignored, as the base
// directory rules say.
std::vector<fs::path> directoryList(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  std::stringstream entries(value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback));
  std::vector<fs::path> directories;
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
  }
  return directories;
}

std::optional<fs::path> configurationHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  return std::nullopt;
}

// The names a directory's mimeapps.list may have, in the order they are read: one for
// each desktop the session names, then the plain one.
std::vector<std::string> mimeAppsListNames() {
  std::vector<std::string> names;
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::stringstream list(desktops != nullptr ? desktops : "");
  for (std::string desktop; std::getline(list, desktop, ':');) {
    if (desktop.empty()) continue;
    std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(desktop + "-mimeapps.list");
  }
  names.emplace_back("mimeapps.list");
  return names;
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// `line` (without its line break) with `application` taken out of its list of
// desktop file IDs, if it is a line of `type`; none when nothing was taken out, and an
// empty text when nothing is left.
std::optional<std::string> withoutApplication(std::string_view line, std::string_view type,
                                              std::string_view application) {
  std::string_view content = trimmed(line);
  std::size_t equals = content.find('=');
  if (equals == std::string_view::npos || trimmed(content.substr(0, equals)) != type) return std::nullopt;
  std::string_view value = trimmed(content.substr(equals + 1));
  std::vector<std::string_view> kept;
  bool taken = false;
  for (std::size_t start = 0; start < value.size();) {
    std::size_t end = std::min(value.find(';', start), value.size());
    std::string_view entry = trimmed(value.substr(start, end - start));
    if (entry == application) {
      taken = true;
    } else if (!entry.empty()) {
      kept.push_back(entry);
    }
    start = end + 1;
  }
  if (!taken) return std::nullopt;
  if (kept.empty()) return std::string();
  std::string rewritten = std::string(line.substr(0, line.find('='))) + "=";
  for (std::string_view entry : kept) (rewritten += entry) += ';';
  if (!value.ends_with(';')) rewritten.pop_back();
  if (line.ends_with('\r')) rewritten += '\r';
  return rewritten;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A new mimeapps.list, as xdg-mime makes one under the usual umask.
constexpr mode_t kNewListMode = 0644;

// Writes `contents` over the file at `path` (its target, when it is a symbolic link)
// with its mode, or as a new file when there is none: under a temporary name of its own
// beside it, then moved into place. A file its owner may not write is refused.
std::expected<void, Error> replaceFile(const fs::path& path, const std::string& contents) {
  fs::path target = path;
  mode_t mode = kNewListMode;
  if (std::expected<struct stat, Error> link = system::lstat(path.c_str(), displayed(path.native())); link) {
    std::expected<std::string, Error> resolved = system::realpath(path.c_str(), displayed(path.native()));
    if (!resolved) return std::unexpected(resolved.error());
    target = *resolved;
    std::expected<struct stat, Error> status = system::stat(target.c_str(), displayed(target.native()));
    if (!status) return std::unexpected(status.error());
    if (!S_ISREG(status->st_mode)) return std::unexpected(Error(displayed(path.native()), "is not a regular file"));
    if ((status->st_mode & S_IWUSR) == 0) {
      return std::unexpected(Error(displayed(path.native()), "is read-only (mode " + octal(status->st_mode) +
                                                                 "), so it is left as it is: give its owner write "
                                                                 "permission (chmod u+w) to have it changed"));
    }
    mode = status->st_mode & 07777;
  } else if (link.error().errorNumber() != ENOENT) {
    return std::unexpected(link.error());
  }
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).native();
  std::expected<FileDescriptor, Error> file =
      system::mkostemp(name, O_CLOEXEC, displayed(target.parent_path().native()));
  if (!file) return std::unexpected(file.error());
  const fs::path temporary = name;
  const std::string shownTemporary = displayed(temporary.native());
  std::expected<void, Error> written = system::fchmod(file->get(), mode, shownTemporary);
  if (written) written = system::writeAll(file->get(), contents, shownTemporary);
  if (written) written = system::close(*file, shownTemporary);
  if (written) written = system::rename(temporary.c_str(), target.c_str(), displayed(target.native()));
  if (!written) (void)system::unlink(temporary.c_str(), shownTemporary);
  return written;
}

// The bytes of the mimeapps.list at `list`; none when there is none.
std::expected<std::optional<std::string>, Error> readList(const fs::path& list) {
  std::expected<struct stat, Error> status = system::stat(list.c_str(), displayed(list.native()));
  if (!status && status.error().errorNumber() == ENOENT) return std::nullopt;
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->st_mode)) return std::unexpected(Error(displayed(list.native()), "is not a regular file"));
  std::ifstream file(list, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) return std::unexpected(Error(displayed(list.native()), "cannot be read"));
  return contents;
}

// One line of a file, without its line break, and where the next begins.
struct Line {
  std::string_view text;
  std::size_t next;
  bool broken;  // Whether a line break ends it.
};

Line lineAt(const std::string& contents, std::size_t start) {
  std::size_t end = contents.find('\n', start);
  if (end == std::string::npos) return {std::string_view(contents).substr(start), contents.size(), false};
  return {std::string_view(contents).substr(start, end - start), end + 1, true};
}

bool isKeyOf(std::string_view line, std::string_view type) {
  std::string_view content = trimmed(line);
  std::size_t equals = content.find('=');
  return equals != std::string_view::npos && trimmed(content.substr(0, equals)) == type;
}

}  // namespace

std::optional<fs::path> userMimeAppsList() {
  std::optional<fs::path> home = configurationHome();
  if (!home) return std::nullopt;
  return *home / "mimeapps.list";
}

// The file is a key file: "[Group]" headers, "key=value" lines, values separated by ";".
std::optional<std::string> defaultApplicationIn(const fs::path& list, std::string_view type) {
  std::ifstream file(list);
  if (!file) return std::nullopt;
  bool inDefaults = false;
  for (std::string line; std::getline(file, line);) {
    std::string_view content = trimmed(line);
    if (content.starts_with('[')) {
      inDefaults = content == "[Default Applications]";
      continue;
    }
    std::size_t equals = content.find('=');
    if (!inDefaults || equals == std::string_view::npos || trimmed(content.substr(0, equals)) != type) continue;
    std::string_view value = trimmed(content.substr(equals + 1));
    std::string_view first = trimmed(value.substr(0, value.find(';')));
    if (first.empty()) return std::nullopt;
    return std::string(first);
  }
  return std::nullopt;
}

std::vector<fs::path> applicationDirectories() {
  std::vector<fs::path> directories;
  if (std::optional<fs::path> dataHome = userDataDirectory()) directories.push_back(*dataHome / "applications");
  for (const fs::path& directory : directoryList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    directories.push_back(directory / "applications");
  }
  return directories;
}

std::optional<RecordedDefault> recordedDefaultApplication(std::string_view type) {
  std::vector<fs::path> directories;
  if (std::optional<fs::path> home = configurationHome()) directories.push_back(*home);
  for (fs::path& directory : directoryList("XDG_CONFIG_DIRS", "/etc/xdg")) directories.push_back(std::move(directory));
  for (fs::path& directory : applicationDirectories()) directories.push_back(std::move(directory));
  const std::vector<std::string> names = mimeAppsListNames();
  for (const fs::path& directory : directories) {
    for (const std::string& name : names) {
      if (std::optional<std::string> recorded = defaultApplicationIn(directory / name, type)) {
        return RecordedDefault{std::move(*recorded), directory / name};
      }
    }
  }
  return std::nullopt;
}

std::expected<MimeAppsListLock, Error> MimeAppsListLock::take(const fs::path& list) {
  const fs::path directory = list.parent_path();
  std::expected<FileDescriptor, Error> held =
      system::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, displayed(directory.native()));
  if (!held) return std::unexpected(held.error());
  if (std::expected<void, Error> locked = system::flock(held->get(), LOCK_EX, displayed(directory.native())); !locked) {
    return std::unexpected(locked.error());
  }
  return MimeAppsListLock(std::move(*held));
}

std::expected<ListBefore, Error> setDefaultApplication(const fs::path& list, std::string_view type,
                                                       std::string_view application) {
  std::expected<std::optional<std::string>, Error> read = readList(list);
  if (!read) return std::unexpected(read.error());
  const std::string contents = read->value_or("");
  const std::string recorded = std::string(type) + "=" + std::string(application);
  std::string edited;
  edited.reserve(contents.size() + recorded.size() + 32);
  bool inDefaults = false, done = false;
  // Just after the first [Default Applications] header: where the line goes when the
  // group names no default of the type.
  std::optional<std::size_t> groupStart;
  for (std::size_t start = 0; start < contents.size();) {
    Line line = lineAt(contents, start);
    std::string_view content = trimmed(line.text);
    if (content.starts_with('[')) inDefaults = content == "[Default Applications]";
    if (!done && inDefaults && isKeyOf(line.text, type)) {
      edited += recorded + (line.text.ends_with('\r') ? "\r" : "") + (line.broken ? "\n" : "");
      done = true;
    } else {
      edited.append(contents, start, line.next - start);
      if (inDefaults && content.starts_with('[') && !groupStart) {
        if (!line.broken) edited += '\n';
        groupStart = edited.size();
      }
    }
    start = line.next;
  }
  if (!done && groupStart) {
    edited.insert(*groupStart, recorded + "\n");
  } else if (!done) {
    if (!edited.empty() && !edited.ends_with('\n')) edited += '\n';
    edited += "[Default Applications]\n" + recorded + "\n";
  }
  if (std::expected<void, Error> replaced = replaceFile(list, edited); !replaced)
    return std::unexpected(replaced.error());
  return ListBefore{std::move(*read)};
}

std::expected<void, Error> restoreMimeAppsList(const fs::path& list, const ListBefore& before) {
  if (before.contents) return replaceFile(list, *before.contents);
  if (std::expected<void, Error> gone = system::unlink(list.c_str(), displayed(list.native()));
      !gone && gone.error().errorNumber() != ENOENT) {
    return gone;
  }
  return {};
}

std::expected<bool, Error> removeDefaultApplication(const fs::path& list, std::string_view type,
                                                    std::string_view application) {
  std::expected<std::optional<std::string>, Error> read = readList(list);
  if (!read) return std::unexpected(read.error());
  if (!*read) return false;
  const std::string& contents = **read;
  std::string edited;
  edited.reserve(contents.size());
  bool inDefaults = false, taken = false;
  for (std::size_t start = 0; start < contents.size();) {
    Line line = lineAt(contents, start);
    std::string_view content = trimmed(line.text);
    if (content.starts_with('[')) inDefaults = content == "[Default Applications]";
    std::optional<std::string> rewritten = inDefaults ? withoutApplication(line.text, type, application) : std::nullopt;
    if (!rewritten) {
      edited.append(contents, start, line.next - start);
    } else {
      taken = true;
      if (!rewritten->empty()) edited += *rewritten + (line.broken ? "\n" : "");
    }
    start = line.next;
  }
  if (!taken) return false;
  if (std::expected<void, Error> replaced = replaceFile(list, edited); !replaced)
    return std::unexpected(replaced.error());
  return true;
}

}  // namespace zarvo
