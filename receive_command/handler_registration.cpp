// Registering zarvo-receive as the handler of zarvo: links when the user asks: see
// handler_registration.h.
#include "receive_command/handler_registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/missing_directories.h"
#include "base/own_directory.h"
#include "base/process.h"
#include "base/system.h"
#include "base/user_data_directory.h"
#include "receive_command/default_applications.h"
#include "receive_command/registered_handler.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScheme = "x-scheme-handler/zarvo";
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

// What a registration made or changed, undone in the reverse order when it fails, so
// that a failed registration leaves nothing it made: no desktop entry that declares the
// scheme while no default names it (which the desktop would take, with every share
// then failing), no directory it made. Each step is taken as far as it goes.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  void add(std::move_only_function<void()> step) { steps_.push_back(std::move(step)); }
  // The registration succeeded: nothing is undone.
  void keep() { steps_.clear(); }

 private:
  std::vector<std::move_only_function<void()>> steps_;
};

// Makes what is missing of `directory` as the share's directories are made
// (missing_directories.h), each named by its path in an error; each one made is removed
// by `undo`, empty, unless another registration put something in it meanwhile: then it
// stays.
std::expected<void, Error> makeOwnDirectories(const fs::path& directory, Undo& undo) {
  std::vector<fs::path> made;
  std::expected<void, Error> making = makeMissingDirectories(
      FileSystem::kernel(), directory, made, [](const fs::path& path) { return displayed(path.native()); });
  for (const fs::path& one : made) undo.add([one] { ::rmdir(one.c_str()); });
  return making;
}

// Writes `entry` to `path`, mode 0644 whatever the umask, beside it and moved into
// place, so the desktop never reads half an entry; made afresh, so that nothing left
// there before is written through.
std::expected<void, Error> replaceEntry(const fs::path& path, const std::string& entry) {
  fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".new");
  const std::string shownTemporary = displayed(temporary.native());
  if (std::expected<void, Error> cleared = system::unlink(temporary.c_str(), shownTemporary);
      !cleared && cleared.error().errorNumber() != ENOENT) {
    return cleared;
  }
  std::expected<FileDescriptor, Error> file =
      system::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kEntryMode, shownTemporary);
  if (!file) return std::unexpected(file.error());
  std::expected<void, Error> written = system::fchmod(file->get(), kEntryMode, shownTemporary);
  if (written) written = system::writeAll(file->get(), entry, shownTemporary);
  if (std::expected<void, Error> closed = system::close(*file, shownTemporary); written && !closed) written = closed;
  if (written) written = system::rename(temporary.c_str(), path.c_str(), displayed(path.native()));
  if (!written) (void)system::unlink(temporary.c_str(), shownTemporary);
  return written;
}

// Writes `entry` to `path` in a directory that is made as `makeOwnDirectories` makes
// one and where the entry stays this user's; `undo` puts back the entry that was there
// (an earlier registration's), or removes it.
std::expected<void, Error> writeEntry(const fs::path& path, const std::string& entry, Undo& undo) {
  const fs::path directory = path.parent_path();
  if (auto made = makeOwnDirectories(directory, undo); !made) return std::unexpected(made.error());
  if (auto may = checkMayMakeDirectoryIn(directory, "the directory " + displayed(directory.native())); !may) {
    return std::unexpected(may.error());
  }
  std::optional<std::string> before;
  if (std::expected<struct stat, Error> status = system::lstat(path.c_str(), ""); status && S_ISREG(status->st_mode)) {
    std::ifstream file(path, std::ios::binary);
    before.emplace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  if (auto written = replaceEntry(path, entry); !written) return written;
  undo.add([path, before = std::move(before)] {
    if (before) {
      [[maybe_unused]] auto restored = replaceEntry(path, *before);
    } else {
      (void)system::unlink(path.c_str(), "");
    }
  });
  return {};
}

// The configuration directory that holds `list`, made where it is missing (as `undo`
// records), and checked to be this user's own as the share directory is: root with a
// user's HOME changes nothing of theirs.
std::expected<void, Error> ownConfigurationDirectory(const fs::path& list, const char* option, Undo& undo) {
  const fs::path directory = list.parent_path();
  if (auto made = makeOwnDirectories(directory, undo); !made) return std::unexpected(made.error());
  if (auto own = resolveOwnDirectory(directory, "the configuration directory " + displayed(directory.native())); !own) {
    return std::unexpected(Error::refusal(option, own.error().message() + "; nothing was changed"));
  }
  return {};
}

// The desktop file ID that `xdg-mime query default` names for the scheme, reading the
// lists as every desktop does: "" for none.
std::expected<std::string, Error> queriedDefault() {
  std::expected<ProgramEnd, Error> query =
      runProgram({"xdg-mime", "query", "default", std::string(kScheme)}, {.output = ProgramOptions::Output::captured});
  if (!query) return std::unexpected(query.error());
  std::string answer = std::move(query->output.text);
  while (answer.ends_with('\n')) answer.pop_back();
  if (!query->succeeded()) {
    std::string said = answer.empty() ? "" : " (" + displayedAtMost(answer.substr(0, answer.find('\n')), 200) + ")";
    return std::unexpected(Error("xdg-mime query default", query->description() + said));
  }
  return answer;
}

// Makes `entry` the default for the scheme in the user's mimeapps.list, which `undo`
// puts back as it was; then asks `xdg-mime query default` whether the desktop now takes
// it (a list it reads first may name another).
std::expected<void, Error> makeDefault(const fs::path& list, std::string_view entry, Undo& undo) {
  std::expected<ListBefore, Error> before = setDefaultApplication(list, kScheme, entry);
  if (!before) return std::unexpected(before.error());
  undo.add([list, before = std::move(*before)] { [[maybe_unused]] auto restored = restoreMimeAppsList(list, before); });
  std::expected<std::string, Error> taken = queriedDefault();
  if (!taken) return std::unexpected(taken.error());
  if (*taken != entry) {
    return std::unexpected(Error(
        "--register", displayed(list.native()) + " records " + std::string(entry) + " as the default for " +
                          std::string(kScheme) + ", but the desktop takes " +
                          (taken->empty() ? std::string("none") : displayed(*taken)) + " (xdg-mime query default)"));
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
    return std::unexpected(
        Error("--register", "there is no data directory: neither XDG_DATA_HOME nor HOME is absolute"));
  }
  // A "%" is written "%%" in an Exec key, which GLib does not undo before it looks for
  // the program (it ignores the entry), nor xdg-open before it runs it; no form of the
  // key names such a path to both.
  if (executable.native().find('%') != std::string::npos) {
    return std::unexpected(Error("--register", "this program's path " + displayed(executable.native()) +
                                                   " holds \"%\", which no desktop entry can run; install it where "
                                                   "its path has none"));
  }
  std::optional<fs::path> list = userMimeAppsList();
  if (!list) {
    return std::unexpected(Error("--register",
                                 "there is no configuration directory: neither XDG_CONFIG_HOME nor HOME "
                                 "is absolute"));
  }
  // Held until the registration is done or undone (`undo` goes first): no other
  // --register or --unregister reads the list meanwhile.
  std::optional<MimeAppsListLock> lock;
  Undo undo;
  if (auto own = ownConfigurationDirectory(*list, "--register", undo); !own) return std::unexpected(own.error());
  std::expected<MimeAppsListLock, Error> taken = MimeAppsListLock::take(*list);
  if (!taken) return std::unexpected(taken.error());
  lock.emplace(std::move(*taken));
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
  if (std::expected<void, Error> written = writeEntry(registration.entry, *contents, undo); !written) {
    return std::unexpected(written.error());
  }
  if (std::expected<void, Error> made = makeDefault(*list, kHandlerDesktopEntry, undo); !made) {
    return std::unexpected(made.error());
  }
  undo.keep();
  return registration;
}

}  // namespace zarvo

namespace zarvo {

namespace {

// Refused unless the directory that holds `path`, when there is one, is this user's own
// (`resolveOwnDirectory`), as every command refuses a directory of another's: root with
// a user's HOME removes nothing of theirs.
std::expected<void, Error> checkOwnDirectoryOf(const fs::path& path, const char* shownAs) {
  const fs::path directory = path.parent_path();
  if (std::expected<struct stat, Error> status = system::stat(directory.c_str(), "");
      !status && status.error().errorNumber() == ENOENT) {
    return {};
  }
  if (auto own = resolveOwnDirectory(directory, shownAs + displayed(directory.native())); !own) {
    return std::unexpected(Error::refusal("--unregister", own.error().message() + "; nothing was changed"));
  }
  return {};
}

}  // namespace

std::expected<Unregistration, Error> unregisterAsHandler() {
  Unregistration unregistration;
  std::optional<fs::path> list = userMimeAppsList();
  std::optional<fs::path> dataHome = userDataDirectory();
  std::optional<fs::path> entry;
  if (dataHome) entry = *dataHome / "applications" / kHandlerDesktopEntry;
  if (list) {
    if (auto own = checkOwnDirectoryOf(*list, "the configuration directory "); !own)
      return std::unexpected(own.error());
  }
  if (entry) {
    if (auto own = checkOwnDirectoryOf(*entry, "the directory "); !own) return std::unexpected(own.error());
  }
  // Held while the lists are read and changed, as --register holds it.
  std::optional<MimeAppsListLock> lock;
  if (list && fs::is_directory(list->parent_path())) {
    std::expected<MimeAppsListLock, Error> taken = MimeAppsListLock::take(*list);
    if (!taken) return std::unexpected(taken.error());
    lock.emplace(std::move(*taken));
  }
  std::optional<RecordedDefault> recorded = recordedDefaultApplication(kScheme);
  // Another application's default was the user's choice, or an administrator's: left.
  if (recorded && recorded->application != kHandlerDesktopEntry) {
    unregistration.otherDefault = std::move(recorded->application);
    return unregistration;
  }
  if (recorded && recorded->list != list) {
    return std::unexpected(Error("--unregister", std::string(kHandlerDesktopEntry) + " is the default handler of " +
                                                     "zarvo: links as " + displayed(recorded->list.string()) +
                                                     " records it, which is not your mimeapps.list; nothing was "
                                                     "changed"));
  }

  // The user's entry goes only when it is the one --register wrote: a regular file (never
  // what a symbolic link leads to) whose Exec runs a zarvo-receive.
  if (entry) {
    if (std::expected<struct stat, Error> status = system::lstat(entry->c_str(), "")) {
      std::ifstream file(*entry);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::string program = S_ISREG(status->st_mode) ? programOfDesktopEntry(text) : "";
      if (S_ISREG(status->st_mode) && fs::path(program).filename() == "zarvo-receive") {
        if (std::expected<void, Error> gone = system::unlink(entry->c_str(), displayed(entry->native())); !gone) {
          return std::unexpected(gone.error());
        }
        unregistration.removedEntry = *entry;
      } else {
        unregistration.foreignEntry = *entry;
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
