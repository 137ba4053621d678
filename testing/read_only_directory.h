// Runs a program with a directory that nothing may write, root included: a mount in a
// mount namespace of the program's own, which nothing else sees and which goes with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/command_runner.h"

namespace zarvo::testing {

enum class ReadOnly {
  emptied,  // An empty read-only tmpfs over the directory.
  asItIs,   // The directory itself, with what it holds, bound over itself read-only.
};

// Runs `argv` as `runCommand` does, with `directory` read-only as `how` says; none when
// no such mount namespace can be made here (no unshare(1), no right to mount).
std::optional<CommandResult> runWithReadOnlyDirectory(const std::filesystem::path& directory, ReadOnly how,
                                                      std::vector<std::string> argv,
                                                      const CommandOptions& options = {});

}  // namespace zarvo::testing
