// The mimeapps.list files and the default each records: see default_applications.h.
#include "receive_command/default_applications.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

std::optional<std::string> recordedDefaultApplication(std::string_view type) {
  std::vector<fs::path> directories;
  if (std::optional<fs::path> home = configurationHome()) directories.push_back(*home);
  for (fs::path& directory : directoryList("XDG_CONFIG_DIRS", "/etc/xdg")) directories.push_back(std::move(directory));
  if (std::optional<fs::path> dataHome = userDataDirectory()) directories.push_back(*dataHome / "applications");
  for (const fs::path& directory : directoryList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    directories.push_back(directory / "applications");
  }
  const std::vector<std::string> names = mimeAppsListNames();
  for (const fs::path& directory : directories) {
    for (const std::string& name : names) {
      if (std::optional<std::string> recorded = defaultApplicationIn(directory / name, type)) return recorded;
    }
  }
  return std::nullopt;
}

}  // namespace zarvo
