/*
 * Runs a copy of the stored command with the link appended, holding the lock only afterwards to
 * record how it ended; the helper's path is resolved from the running executable's directory.
 */
#include "platform/command_workspace.h"

#include "base/system.h"

namespace zarvo {

std::filesystem::path applicationRegistryHelper() {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  return (executable.parent_path() / ZARVO_APPLICATION_REGISTRY_HELPER).lexically_normal();
}

bool CommandWorkspace::openURL(const URL& url) {
  std::vector<std::string> argv = command_;
  argv.push_back(url.absoluteString());
  std::expected<ProgramEnd, Error> end = runProgram(argv, ProgramOptions{});
  std::lock_guard lock(mutex_);
  // A program that could not be started clears the earlier result.
  lastEnd_ = end ? std::optional(*end) : std::nullopt;
  return end && end->succeeded();
}

std::optional<ProgramEnd> CommandWorkspace::lastEnd() const {
  std::lock_guard lock(mutex_);
  return lastEnd_;
}

}  // namespace zarvo
