// Runs a program the way a user's shell would, for end-to-end tests of the command:
// with arguments, environment changes and standard input, capturing what it prints and
// its exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::testing {

struct CommandResult {
  int exitStatus = -1;  // -1 when it did not exit normally (killed, or not started).
  int signal = 0;       // The signal that ended it, if one did.
  std::string standardOutput;
  std::string standardError;
};

struct CommandOptions {
  // Environment variables to set (a value) or remove (none) on top of this process's.
  // XDG_CONFIG_HOME, XDG_CONFIG_DIRS and XDG_DATA_DIRS name an empty desktop unless set
  // here, so that no program run reaches the machine's own URL handlers.
  std::map<std::string, std::optional<std::string>> environment{};
  std::string standardInput{};
  // Killed when it runs longer, and then `exitStatus` is -1.
  std::chrono::milliseconds timeout{60000};
};

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// The installed zarvo-share, from the test suite's own installation into the build tree.
std::string installedCommand();

// Any installed program of the suite's installation, by its path below the prefix
// ("bin/zarvo-receive").
std::string installedProgram(const std::string& relativePath);

// The prefix of that installation.
std::string installedPrefix();

// Whether the process `pid` has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(int pid);

// Waits for the process `pid` to end, as `processEnded` sees it, for at most `guard`:
// whether it did. A process killed by another dies when the kernel next runs it, which
// may be after the killer is gone.
bool waitForProcessEnd(int pid, std::chrono::milliseconds guard = std::chrono::seconds(10));

// Whether `program` is an executable file in a directory of PATH: for tests that need a
// tool of the system, and skip, saying which, where it is not installed.
bool onPath(const std::string& program);

}  // namespace zarvo::testing
