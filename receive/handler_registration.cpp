#include "receive/handler_registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/displayed.h"
#include "platform/process.h"
#include "platform/user_data_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The directories an XDG lookup of desktop entries reads, first the one that wins.
std::vector<fs::path> applicationDirectories(const fs::path& dataHome) {
  std::vector<fs::path> directories{dataHome / "applications"};
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  std::stringstream entries(list);
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (!entry.empty() && entry.front() == '/') directories.push_back(fs::path(entry) / "applications");
  }
  return directories;
}

// The program a command name runs: itself when it holds a "/", else the first match on
// PATH.
std::optional<fs::path> programOf(const std::string& command) {
  if (command.find('/') != std::string::npos) return fs::path(command);
  const char* path = std::getenv("PATH");
  std::stringstream entries(path != nullptr ? path : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    fs::path candidate = fs::path(entry.empty() ? "." : entry) / command;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The first word of the entry's Exec key, unquoted (enough for the entries written
// here and installed with the command).
std::optional<std::string> execProgram(const fs::path& entry) {
  std::ifstream file(entry);
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("Exec=")) continue;
    std::string value = line.substr(5);
    if (!value.empty() && value.front() == '"') {
      std::string word;
      for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        word += value[i];
      }
      return word;
    }
    return value.substr(0, value.find(' '));
  }
  return std::nullopt;
}

// `installedEntry` with its Exec key running `executable` by its absolute path.
std::expected<std::string, Error> entryFor(const fs::path& executable, const fs::path& installedEntry) {
  std::ifstream file(installedEntry);
  if (!file) return std::unexpected(Error("the desktop entry " + displayed(installedEntry.native()), "cannot be read"));
  std::string entry;
  bool execWritten = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("Exec=")) {
      line = "Exec=" + desktopExecArgument(executable.native()) + " %u";
      execWritten = true;
    }
    entry += line + "\n";
  }
  if (!execWritten) {
    return std::unexpected(Error("the desktop entry " + displayed(installedEntry.native()), "has no Exec key"));
  }
  return entry;
}

std::expected<void, Error> writeEntry(const fs::path& path, const std::string& entry) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(Error::fromErrno(displayed(path.parent_path().native()), error.value()));
  // Written beside it and moved into place, so the desktop never reads half an entry.
  fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    out.close();
    if (!out) return std::unexpected(Error(displayed(temporary.native()), "cannot be written"));
  }
  fs::rename(temporary, path, error);
  if (error) return std::unexpected(Error::fromErrno(displayed(path.native()), error.value()));
  return {};
}

}  // namespace

std::string desktopExecArgument(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                c == '_' || c == '+' || c == '-';
    plain = plain && safe;
  }
  std::string quoted;
  if (plain) {
    quoted = path;
  } else {
    quoted = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return value;
}

std::expected<fs::path, Error> registerAsHandler(const fs::path& executable, const fs::path& installedEntry) {
  std::optional<fs::path> dataHome = userDataDirectory();
  if (!dataHome) {
    return std::unexpected(Error("--register", "there is no data directory: neither XDG_DATA_HOME nor HOME is absolute"));
  }
  std::optional<fs::path> found;
  for (const fs::path& directory : applicationDirectories(*dataHome)) {
    fs::path candidate = directory / kHandlerDesktopEntry;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      found = candidate;
      break;
    }
  }
  std::optional<std::string> program = found ? execProgram(*found) : std::nullopt;
  std::optional<fs::path> runs = program ? programOf(*program) : std::nullopt;
  fs::path entry;
  if (runs && sameFile(*runs, executable)) {
    entry = *found;
  } else {
    std::expected<std::string, Error> contents = entryFor(executable, installedEntry);
    if (!contents) return std::unexpected(contents.error());
    entry = *dataHome / "applications" / kHandlerDesktopEntry;
    if (std::expected<void, Error> written = writeEntry(entry, *contents); !written) {
      return std::unexpected(written.error());
    }
  }
  std::vector<std::string> argv{"xdg-mime", "default", std::string(kHandlerDesktopEntry), "x-scheme-handler/zarvo"};
  std::expected<ProgramEnd, Error> end = runProgram(argv, {});
  if (!end) return std::unexpected(end.error());
  if (!end->succeeded()) return std::unexpected(Error("xdg-mime default", end->description()));
  return entry;
}

}  // namespace zarvo
