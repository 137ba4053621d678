// The registered handler of a type: see registered_handler.h.
#include "receive_command/registered_handler.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "base/displayed.h"
#include "base/process.h"
#include "receive_command/default_applications.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// The first file that the desktop file ID `application` names in the applications
// directories: "a-b-c.desktop" is a-b-c.desktop, a/b-c.desktop or a/b/c.desktop.
std::optional<fs::path> entryOf(const std::string& application) {
  // Each round copies the last name and turns its next dash into a slash, so dashes are replaced
  // from the left only: a-b/c.desktop is not tried. Lengths do not change, so the position found
  // in `application` fits every copy.
  std::vector<std::string> names{application};
  for (std::size_t dash = application.find('-'); dash != std::string::npos; dash = application.find('-', dash + 1)) {
    std::string name = names.back();
    name[dash] = '/';
    names.push_back(std::move(name));
  }
  // Directories are the outer loop: any spelling in an earlier directory wins over every spelling
  // in a later one.
  for (const fs::path& directory : applicationDirectories()) {
    for (const std::string& name : names) {
      struct stat status {};
      // stat follows symbolic links, so a link to a regular file counts, while a dangling one or a
      // directory is passed over.
      if (::stat((directory / name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) return directory / name;
    }
  }
  return std::nullopt;
}

// The value of `key` in the main group of `entry`, as written; none without it.
std::optional<std::string> valueOf(const std::string& entry, std::string_view key) {
  std::istringstream lines(entry);
  bool inMainGroup = false;
  for (std::string line; std::getline(lines, line);) {
    // Every group header sets the flag anew, so keys of a later group, such as an action's own
    // Exec, are not taken for the entry's.
    if (line.starts_with('[')) inMainGroup = line == "[Desktop Entry]";
    if (!inMainGroup || !line.starts_with(key)) continue;
    std::string_view rest = std::string_view(line).substr(key.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    // The key matched only as a prefix so far: for "Type", the line "Type[de]=x" leaves "[de]=x"
    // and is skipped.
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

// Why the desktop entry `text` cannot be launched; none when it can.
std::optional<std::string> whyNotLaunchable(const std::string& text) {
  // A missing key compares unequal to any string, so an entry without Type is refused here, while
  // one without Hidden passes the next check.
  if (valueOf(text, "Type") != "Application") return "it is not of Type=Application";
  if (valueOf(text, "Hidden") == "true") return "it is Hidden";
  const std::string program = programOfDesktopEntry(text);
  if (program.empty()) return "it has no Exec key";
  if (!findProgram(program)) return "its program " + displayed(program) + " is not found";
  std::optional<std::string> tried = valueOf(text, "TryExec");
  // An empty TryExec counts as none.
  if (tried && !tried->empty() && !findProgram(*tried))
    return "its TryExec program " + displayed(*tried) + " is not found";
  return std::nullopt;
}

}  // namespace

std::string programOfDesktopEntry(const std::string& entry) {
  std::istringstream lines(entry);
  bool inMainGroup = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('[')) inMainGroup = line == "[Desktop Entry]";
    if (!inMainGroup || !line.starts_with("Exec=")) continue;
    // The key file's escapes first ("\\\\" is one backslash), then the Exec key's
    // quoting.
    std::string value;
    // Starts at 5, just past "Exec=".
    for (std::size_t i = 5; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    std::string program;
    // Only an opening quote makes the program quoted. It then runs to the closing quote, spaces
    // included; otherwise it ends at the first space.
    bool quoted = !value.empty() && value.front() == '"';
    for (std::size_t i = quoted ? 1 : 0; i < value.size(); ++i) {
      if (quoted && value[i] == '"') break;
      if (!quoted && value[i] == ' ') break;
      // Skipping to the escaped character keeps an escaped quote from ending the program. The
      // file's "/opt/a\\"b" is "/opt/a\"b" after the first pass and /opt/a"b after this one.
      if (quoted && value[i] == '\\' && i + 1 < value.size()) ++i;
      program += value[i];
    }
    return program;
  }
  return "";
}

// Goes from the recorded default to its entry file, then to that file's text, and stops at the
// first step that fails with that step's reason. No other application is tried in its place.
std::expected<RegisteredHandler, NoRegisteredHandler> registeredHandler(std::string_view type) {
  std::optional<RecordedDefault> recorded = recordedDefaultApplication(type);
  if (!recorded) return std::unexpected(NoRegisteredHandler{.recorded = "", .why = "no default is recorded"});
  const std::string& application = recorded->application;
  std::optional<fs::path> entry = entryOf(application);
  if (!entry) {
    return std::unexpected(NoRegisteredHandler{
        .recorded = application, .why = "the default " + displayed(application) + " has no desktop entry"});
  }
  std::ifstream file(*entry);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reading through the buffer iterators leaves the stream's state alone, so `file` is false here
  // when the open failed, not because the end was reached. An empty file is therefore judged by
  // its missing Type.
  if (std::optional<std::string> why = file ? whyNotLaunchable(text) : "it cannot be read") {
    return std::unexpected(NoRegisteredHandler{.recorded = application,
                                               .why = "the desktop entry " + displayed(entry->native()) +
                                                      " of the default " + displayed(application) +
                                                      " cannot be launched: " + *why});
  }
  return RegisteredHandler{.application = application, .entry = *entry};
}

}  // namespace zarvo
