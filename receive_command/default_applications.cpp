// The mimeapps.list files and the default each records: see default_applications.h.
#include "receive_command/default_applications.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/file_descriptor.h"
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
std::optional<std::string> withoutApplication(std::string_view line, std::string_view type, std::string_view application) {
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

// Writes `contents` over the file at `path` (its target, when it is a symbolic link)
// with its mode: beside it, then moved into place.
std::expected<void, Error> replaceFile(const fs::path& path, const std::string& contents) {
  std::error_code error;
  fs::path target = fs::canonical(path, error);
  if (error) return std::unexpected(Error::fromErrno(path.string(), error.value()));
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return std::unexpected(Error::fromErrno(target.string(), errno));
  fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".new");
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::fromErrno(temporary.string(), errno));
  }
  const mode_t mode = status.st_mode & 07777;
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid() || ::fchmod(file.get(), mode) != 0) {
    return std::unexpected(Error::fromErrno(temporary.string(), errno));
  }
  for (std::string_view rest = contents; !rest.empty();) {
    ssize_t written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int writeError = errno;
      ::unlink(temporary.c_str());
      return std::unexpected(Error::fromErrno(temporary.string(), writeError));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (int closeError = file.close(); closeError != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(Error::fromErrno(temporary.string(), closeError));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int renameError = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(Error::fromErrno(target.string(), renameError));
  }
  return {};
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

std::expected<bool, Error> removeDefaultApplication(const fs::path& list, std::string_view type,
                                                    std::string_view application) {
  std::ifstream file(list, std::ios::binary);
  if (!file) return std::unexpected(Error(list.string(), "cannot be read"));
  const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(Error(list.string(), "cannot be read"));
  std::string edited;
  edited.reserve(contents.size());
  bool inDefaults = false, taken = false;
  for (std::size_t start = 0; start < contents.size();) {
    std::size_t end = contents.find('\n', start);
    std::size_t next = end == std::string::npos ? contents.size() : end + 1;
    std::string_view line(contents.data() + start, (end == std::string::npos ? contents.size() : end) - start);
    std::string_view content = trimmed(line);
    if (content.starts_with('[')) inDefaults = content == "[Default Applications]";
    std::optional<std::string> rewritten = inDefaults ? withoutApplication(line, type, application) : std::nullopt;
    if (!rewritten) {
      edited.append(contents, start, next - start);
    } else {
      taken = true;
      if (!rewritten->empty()) edited += *rewritten + (end == std::string::npos ? "" : "\n");
    }
    start = next;
  }
  if (!taken) return false;
  if (std::expected<void, Error> replaced = replaceFile(list, edited); !replaced) return std::unexpected(replaced.error());
  return true;
}

}  // namespace zarvo
