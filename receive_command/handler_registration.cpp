// Registering zarvo-receive as the handler of zarvo: links when the user asks: see
// handler_registration.h.
#include "receive_command/handler_registration.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/own_directory.h"
#include "base/process.h"
#include "base/user_data_directory.h"
#include "receive_command/default_applications.h"
#include "receive_command/registered_handler.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScheme = "x-scheme-handler/zarvo";
// Directories made here: the user's alone, as the extension makes its own.
constexpr mode_t kDirectoryMode = 0700;
// The entry: the desktop of every user may read it, only its owner change it.
constexpr mode_t kEntryMode = 0644;

// `installedEntry` as the user's own: its Exec key running `executable` by its absolute
// path, and declaring the scheme, which the installed entry leaves to those who ask.
// Its comments, which speak of the installed entry, are left out.
std::expected<std::string, Error> entryFor(const fs::path& executable, const fs::path& installedEntry) {
  std::ifstream file(installedEntry);
  if (!file) return std::unexpected(Error("the desktop entry " + displayed(installedEntry.native()), "cannot be read"));
  std::string entry;
  bool inMainGroup = false, execWritten = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with('#')) continue;
    if (line.starts_with('[')) inMainGroup = line == "[Desktop Entry]";
    if (inMainGroup && line.starts_with("MimeType=")) continue;
    if (inMainGroup && line.starts_with("Exec=") && !execWritten) {
      line = "Exec=" + desktopExecArgument(executable.native()) + " %u\nMimeType=" + std::string(kScheme) + ";";
      execWritten = true;
    }
    entry += line + "\n";
  }
  if (!execWritten) {
    return std::unexpected(Error("the desktop entry " + displayed(installedEntry.native()), "has no Exec key"));
  }
  return entry;
}

// Makes what is missing of `directory`, from the top down, each directory 0700 whatever
// the umask took away, and each only inside a directory where it stays this user's.
std::expected<void, Error> makeOwnDirectories(const fs::path& directory) {
  fs::path partial;
  for (const fs::path& component : directory) {
    partial /= component;
    if (component == "/" || component.empty()) continue;
    struct stat status {};
    if (::stat(partial.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return std::unexpected(Error(displayed(partial.native()), "is not a directory", ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return std::unexpected(Error::fromErrno(displayed(partial.native()), errno));
    const fs::path parent = partial.parent_path();
    if (auto may = checkMayMakeDirectoryIn(parent, "the directory " + displayed(parent.native())); !may) {
      return std::unexpected(may.error());
    }
    if (::mkdir(partial.c_str(), kDirectoryMode) != 0) {
      int error = errno;
      // Another process may have made this very component meanwhile; that one is left
      // as it was made.
      if (error == EEXIST && ::stat(partial.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
      return std::unexpected(Error::fromErrno(displayed(partial.native()), error));
    }
    // By its path: under a umask of 0777 the owner may not open what was made, and the
    // parent, checked above, is where nobody else can put another file in its place.
    if (::chmod(partial.c_str(), kDirectoryMode) != 0) {
      return std::unexpected(Error::fromErrno(displayed(partial.native()), errno));
    }
  }
  return {};
}

std::expected<void, Error> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(Error::fromErrno(displayed(path.native()), errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes `entry` to `path`, mode 0644 whatever the umask, in a directory that is made
// as `makeOwnDirectories` makes one and where the entry stays this user's.
std::expected<void, Error> writeEntry(const fs::path& path, const std::string& entry) {
  const fs::path directory = path.parent_path();
  if (auto made = makeOwnDirectories(directory); !made) return std::unexpected(made.error());
  if (auto may = checkMayMakeDirectoryIn(directory, "the directory " + displayed(directory.native())); !may) {
    return std::unexpected(may.error());
  }
  // Written beside it and moved into place, so the desktop never reads half an entry;
  // made afresh, so that nothing left there before is written through.
  fs::path temporary = directory / ("." + path.filename().string() + ".new");
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::fromErrno(displayed(temporary.native()), errno));
  }
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kEntryMode));
  if (!file.valid() || ::fchmod(file.get(), kEntryMode) != 0) {
    return std::unexpected(Error::fromErrno(displayed(temporary.native()), errno));
  }
  if (auto written = writeAll(file.get(), entry, temporary); !written) return std::unexpected(written.error());
  if (int error = file.close(); error != 0) return std::unexpected(Error::fromErrno(displayed(temporary.native()), error));
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return std::unexpected(Error::fromErrno(displayed(path.native()), errno));
  }
  return {};
}

// This process's umask, for as long as it lives, with at least 022 (so that xdg-mime
// makes mimeapps.list and its directory writable by their owner alone) and without the
// owner's bits (which would leave xdg-mime unable to write into the directory it made).
class UmaskForXdgMime {
 public:
  UmaskForXdgMime() : previous_(::umask(0)) { ::umask((previous_ | 022) & 077); }
  ~UmaskForXdgMime() { ::umask(previous_); }
  UmaskForXdgMime(const UmaskForXdgMime&) = delete;
  UmaskForXdgMime& operator=(const UmaskForXdgMime&) = delete;

 private:
  mode_t previous_;
};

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

// Makes `entry` the default for the scheme with `xdg-mime default`, then asks
// `xdg-mime query default` whether it is: xdg-mime exits 0 when it could not write
// mimeapps.list (an immutable file, a configuration directory that is a file). What
// xdg-mime printed is shown only when the registration failed.
std::expected<void, Error> makeDefault(std::string_view entry) {
  const std::string scheme(kScheme);
  UmaskForXdgMime umask;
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
  std::optional<fs::path> list = userMimeAppsList();
  if (!list || defaultApplicationIn(*list, scheme) != entry) {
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

std::expected<Registration, Error> registerAsHandler(const fs::path& executable, const fs::path& installedEntry,
                                                     AnotherDefault anotherDefault) {
  std::optional<fs::path> dataHome = userDataDirectory();
  if (!dataHome) {
    return std::unexpected(Error("--register", "there is no data directory: neither XDG_DATA_HOME nor HOME is absolute"));
  }
  // A "%" is written "%%" in an Exec key, which GLib does not undo before it looks for
  // the program (it ignores the entry), nor xdg-open before it runs it; no form of the
  // key names such a path to both.
  if (executable.native().find('%') != std::string::npos) {
    return std::unexpected(Error("--register", "this program's path " + displayed(executable.native()) +
                                                   " holds \"%\", which no desktop entry can run; install it where "
                                                   "its path has none"));
  }
  // Whoever recorded another default chose it; only the user may undo that, unless it is
  // nobody's handler (its entry gone, or not to be launched), whose place is taken.
  Registration registration{.entry = *dataHome / "applications" / kHandlerDesktopEntry};
  std::optional<RecordedDefault> current = recordedDefaultApplication(kScheme);
  if (current && current->application != kHandlerDesktopEntry) {
    if (anotherDefault == AnotherDefault::refuse && registeredHandler(kScheme)) {
      return std::unexpected(Error::refusal("--register", "the default handler of zarvo: links is " +
                                                              displayed(current->application) +
                                                              "; pass --replace to make zarvo-receive the default "
                                                              "in its place (nothing was changed)"));
    }
    registration.replaced = std::move(current->application);
  }
  std::expected<std::string, Error> contents = entryFor(executable, installedEntry);
  if (!contents) return std::unexpected(contents.error());
  if (std::expected<void, Error> written = writeEntry(registration.entry, *contents); !written) {
    return std::unexpected(written.error());
  }
  if (std::expected<void, Error> made = makeDefault(kHandlerDesktopEntry); !made) return std::unexpected(made.error());
  return registration;
}

}  // namespace zarvo

namespace zarvo {

std::expected<Unregistration, Error> unregisterAsHandler() {
  const std::string scheme(kScheme);
  Unregistration unregistration;
  std::optional<RecordedDefault> recorded = recordedDefaultApplication(kScheme);
  // Another application's default was the user's choice, or an administrator's: left.
  if (recorded && recorded->application != kHandlerDesktopEntry) {
    unregistration.otherDefault = std::move(recorded->application);
    return unregistration;
  }
  std::optional<fs::path> list = userMimeAppsList();
  if (recorded && recorded->list != list) {
    return std::unexpected(Error("--unregister", std::string(kHandlerDesktopEntry) + " is the default handler of " +
                                                     "zarvo: links as " + displayed(recorded->list.string()) +
                                                     " records it, which is not your mimeapps.list; nothing was "
                                                     "changed"));
  }

  // The user's entry goes only when it is the one --register wrote: a regular file (never
  // what a symbolic link leads to) whose Exec runs a zarvo-receive.
  if (std::optional<fs::path> dataHome = userDataDirectory()) {
    const fs::path entry = *dataHome / "applications" / kHandlerDesktopEntry;
    struct stat status {};
    if (::lstat(entry.c_str(), &status) == 0) {
      std::ifstream file(entry);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::string program = S_ISREG(status.st_mode) ? programOfDesktopEntry(text) : "";
      if (S_ISREG(status.st_mode) && fs::path(program).filename() == "zarvo-receive") {
        if (::unlink(entry.c_str()) != 0) return std::unexpected(Error::fromErrno(displayed(entry.native()), errno));
        unregistration.removedEntry = entry;
      } else {
        unregistration.foreignEntry = entry;
      }
    }
  }

  if (recorded) {
    std::expected<bool, Error> removed = removeDefaultApplication(recorded->list, kScheme, kHandlerDesktopEntry);
    if (!removed) return std::unexpected(removed.error());
    unregistration.removedDefault = *removed;
    // What the desktop takes now, were another default recorded below the user's.
    std::optional<RecordedDefault> now = recordedDefaultApplication(kScheme);
    if (now && now->application == kHandlerDesktopEntry) {
      return std::unexpected(Error("--unregister", std::string(kHandlerDesktopEntry) + " stays the default handler " +
                                                       "of zarvo: links as " + displayed(now->list.string()) +
                                                       " records it"));
    }
    if (now) unregistration.defaultNow = std::move(now->application);
  }
  return unregistration;
}

}  // namespace zarvo
