#include "receive/handler_registration.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/displayed.h"
#include "platform/file_descriptor.h"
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

// What a program printed, and how it ended.
struct CapturedRun {
  ProgramEnd end;
  std::string output;
  std::string errors;
};

std::expected<std::string, Error> contentsOf(int fd, const char* what) {
  std::string contents;
  char buffer[4096];
  for (off_t offset = 0;;) {
    ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(Error::fromErrno(what, errno));
    if (count == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
}

// Runs `argv` with its standard output and error captured, each into a file in memory
// put in place of this process's own for as long as it runs (so only for a process of
// one thread, as zarvo-receive is), then read back.
std::expected<CapturedRun, Error> runCaptured(const std::vector<std::string>& argv) {
  const std::string what = argv.front() + " " + argv[1];
  FileDescriptor output(::memfd_create("output", MFD_CLOEXEC));
  FileDescriptor errors(::memfd_create("errors", MFD_CLOEXEC));
  FileDescriptor ownOutput(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  FileDescriptor ownErrors(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!output.valid() || !errors.valid() || !ownOutput.valid() || !ownErrors.valid()) {
    return std::unexpected(Error::fromErrno(what, errno));
  }
  bool redirected = ::dup2(output.get(), STDOUT_FILENO) >= 0 && ::dup2(errors.get(), STDERR_FILENO) >= 0;
  int redirectionError = errno;
  std::optional<std::expected<ProgramEnd, Error>> end;
  if (redirected) end = runProgram(argv, {.output = ProgramOptions::Output::standardOutput});
  // Put back whatever happened: this process's own messages must reach its caller.
  ::dup2(ownOutput.get(), STDOUT_FILENO);
  ::dup2(ownErrors.get(), STDERR_FILENO);
  if (!redirected) return std::unexpected(Error::fromErrno(what, redirectionError));
  if (!*end) return std::unexpected(end->error());
  std::expected<std::string, Error> printed = contentsOf(output.get(), what.c_str());
  if (!printed) return std::unexpected(printed.error());
  std::expected<std::string, Error> complained = contentsOf(errors.get(), what.c_str());
  if (!complained) return std::unexpected(complained.error());
  return CapturedRun{**end, std::move(*printed), std::move(*complained)};
}

// The first line of `text` that is not empty, for a message of one line.
std::string firstLine(std::string_view text) {
  std::size_t start = text.find_first_not_of('\n');
  if (start == std::string_view::npos) return "";
  text.remove_prefix(start);
  return displayedAtMost(text.substr(0, text.find('\n')), 200);
}

// The user's mimeapps.list, where xdg-mime records a default: in XDG_CONFIG_HOME when
// that is absolute, else in ~/.config; none without either.
std::optional<std::filesystem::path> userMimeAppsList() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "mimeapps.list";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "mimeapps.list";
  return std::nullopt;
}

// The first desktop entry that `list`'s [Default Applications] group names for
// `type`, or none (the file cannot be read, or names none). The file is a key file:
// "[Group]" headers, "key=value" lines, values separated by ";".
std::optional<std::string> recordedDefault(const std::filesystem::path& list, std::string_view type) {
  std::ifstream file(list);
  if (!file) return std::nullopt;
  auto trimmed = [](std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view();
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
  };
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
    return std::string(trimmed(value.substr(0, value.find(';'))));
  }
  return std::nullopt;
}

// Makes `entry` the default for x-scheme-handler/zarvo with `xdg-mime default`, then
// asks `xdg-mime query default` whether it is: xdg-mime exits 0 when it could not write
// mimeapps.list (an immutable file, a configuration directory that is a file). What
// xdg-mime printed is shown only when the registration failed.
std::expected<void, Error> makeDefault(std::string_view entry) {
  const std::string scheme = "x-scheme-handler/zarvo";
  std::expected<CapturedRun, Error> set = runCaptured({"xdg-mime", "default", std::string(entry), scheme});
  if (!set) return std::unexpected(set.error());
  std::string said = firstLine(set->errors);
  auto because = [&said] { return said.empty() ? std::string() : " (xdg-mime: " + said + ")"; };
  if (!set->end.succeeded()) return std::unexpected(Error("xdg-mime default", set->end.description() + because()));
  std::expected<CapturedRun, Error> query = runCaptured({"xdg-mime", "query", "default", scheme});
  if (!query) return std::unexpected(query.error());
  std::string_view answer = query->output;
  while (answer.ends_with('\n')) answer.remove_suffix(1);
  if (!query->end.succeeded() || answer != entry) {
    std::string now = answer.empty() ? "still none" : "still " + displayed(answer);
    return std::unexpected(Error("--register", "xdg-mime did not make " + std::string(entry) + " the default for " +
                                                   scheme + ", which is " + now + because()));
  }
  // The query also answers from the desktop entries that declare the scheme when no
  // default is recorded at all, so what xdg-mime wrote is read back too.
  std::optional<std::filesystem::path> list = userMimeAppsList();
  if (!list || recordedDefault(*list, scheme) != entry) {
    std::string where = list ? displayed(list->string()) : "the user's configuration (neither XDG_CONFIG_HOME nor HOME is absolute)";
    return std::unexpected(Error("--register", "xdg-mime recorded no default for " + scheme + " in " + where + because()));
  }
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
  std::optional<fs::path> runs = program ? findProgram(*program) : std::nullopt;
  fs::path entry;
  if (runs && sameFile(*runs, executable)) {
    entry = *found;
  } else {
    // A "%" is written "%%" in an Exec key, which GLib does not undo before it looks
    // for the program (it ignores the entry), nor xdg-open before it runs it; no form
    // of the key names such a path to both.
    if (executable.native().find('%') != std::string::npos) {
      return std::unexpected(Error("--register", "this program's path " + displayed(executable.native()) +
                                                     " holds \"%\", which no desktop entry can run; install it "
                                                     "where its path has none"));
    }
    std::expected<std::string, Error> contents = entryFor(executable, installedEntry);
    if (!contents) return std::unexpected(contents.error());
    entry = *dataHome / "applications" / kHandlerDesktopEntry;
    if (std::expected<void, Error> written = writeEntry(entry, *contents); !written) {
      return std::unexpected(written.error());
    }
  }
  if (std::expected<void, Error> made = makeDefault(kHandlerDesktopEntry); !made) return std::unexpected(made.error());
  return entry;
}

}  // namespace zarvo
