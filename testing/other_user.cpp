#include "testing/other_user.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "testing/command_runner.h"
#include "testing/temporary_directory.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

// `sanitizerOptions`, when set, are the TSAN_OPTIONS it runs with.
std::vector<std::string> behindSetpriv(std::vector<std::string> argv,
                                       const std::optional<std::string>& sanitizerOptions = std::nullopt) {
  if (sanitizerOptions) argv.insert(argv.begin(), {"env", "TSAN_OPTIONS=" + *sanitizerOptions});
  argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                             "--regid=" + std::to_string(kOtherGroup), "--clear-groups", "--"});
  return argv;
}

// A share of a text by the zarvo-share installed at `prefix`, run as the other user into
// a data home of its own: what the tests run that way. The kernel may let that user
// start a program it cannot reach by path (which --version would pass), but not read
// the bundle beside it, which every share does.
CommandResult shareAsOtherUser(const fs::path& prefix, const std::optional<std::string>& sanitizerOptions = {}) {
  TemporaryDirectory dataHome;
  if (::chown(dataHome.path().c_str(), kOtherUser, kOtherGroup) != 0) return CommandResult{};
  return runCommand(
      behindSetpriv({(prefix / "bin/zarvo-share").string(), "--opener", "/bin/true", "a note"}, sanitizerOptions),
      {.environment = {{"XDG_DATA_HOME", dataHome.path().string()}}});
}

// A copy of the installation at `prefix` that everyone may read and run, whatever the
// umask took from the modes it was installed with.
std::unique_ptr<TemporaryDirectory> openCopyOf(const fs::path& prefix) {
  auto copy = std::make_unique<TemporaryDirectory>();
  fs::copy(prefix, copy->path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::perms everyone = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(copy->path(), everyone | runnable, fs::perm_options::add);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy->path())) {
    if (entry.is_symlink()) continue;
    bool run = entry.is_directory() || (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(entry.path(), run ? everyone | runnable : everyone, fs::perm_options::add);
  }
  return copy;
}

// Where the other user runs the suite's installation from: decided, and copied when it
// must be, once, on first use.
struct Reachable {
  fs::path prefix;
  // TSAN_OPTIONS naming a copy of the suppressions file of the source tree (the tsan
  // suite's) inside the copy of the installation, which that user cannot read where it
  // is; none when not copied.
  std::optional<std::string> sanitizerOptions{};
};

const Reachable& reachableInstallation() {
  static std::unique_ptr<TemporaryDirectory> copy;
  static const Reachable reachable = [] {
    const fs::path installed = installedPrefix();
    if (::geteuid() != 0 || shareAsOtherUser(installed).exitStatus == 0) return Reachable{installed};
    copy = openCopyOf(installed);
    Reachable made{copy->path()};
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string given = options != nullptr ? options : "", key = "suppressions=";
    if (std::size_t at = given.find(key); at != std::string::npos) {
      std::size_t end = std::min(given.find(':', at), given.size());
      const fs::path suppressions = copy->path() / "tsan-suppressions.txt";
      fs::copy_file(given.substr(at + key.size(), end - at - key.size()), suppressions);
      fs::permissions(suppressions, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
      made.sanitizerOptions = given.substr(0, at + key.size()) + suppressions.string() + given.substr(end);
    }
    return made;
  }();
  return reachable;
}

}  // namespace

std::optional<std::string> whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user here";
  if (!onPath("setpriv")) return "setpriv (package util-linux) is not installed";
  CommandResult probe = runCommand(behindSetpriv({"/bin/sh", "-c", "test \"$(id -u)\" = 65534"}));
  if (probe.exitStatus != 0) return "setpriv cannot switch to user 65534 here: " + probe.standardError;
  CommandResult shared = shareAsOtherUser(reachableInstallation().prefix, reachableInstallation().sanitizerOptions);
  if (shared.exitStatus != 0) {
    return "user 65534 cannot share with the installed zarvo-share (" + asOtherUser({installedCommand()}).back() +
           "): " + shared.standardError;
  }
  return std::nullopt;
}

std::vector<std::string> asOtherUser(std::vector<std::string> argv) {
  const std::string installed = fs::path(installedPrefix()).string() + "/";
  for (std::string& argument : argv) {
    if (argument.starts_with(installed)) {
      argument = (reachableInstallation().prefix / argument.substr(installed.size())).string();
    }
  }
  return behindSetpriv(std::move(argv), reachableInstallation().sanitizerOptions);
}

}  // namespace zarvo::testing
