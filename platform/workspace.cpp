#include "platform/workspace.h"

#include "base/process.h"
#include "base/shared_instance.h"
#include "base/system.h"

namespace zarvo {
namespace {

SharedInstance<NSWorkspace>& installed() {
  // Never destroyed: used until exit.
  static auto* workspace = new SharedInstance<NSWorkspace>(std::make_shared<CommandWorkspace>());
  return *workspace;
}

}  // namespace

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() { return installed().get(); }

void NSWorkspace::setSharedWorkspace(std::shared_ptr<NSWorkspace> workspace) { installed().set(std::move(workspace)); }

std::filesystem::path applicationRegistryHelper() {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  return (executable.parent_path() / ZARVO_APPLICATION_REGISTRY_HELPER).lexically_normal();
}

bool CommandWorkspace::openURL(const URL& url) {
  std::vector<std::string> argv = command_;
  argv.push_back(url.absoluteString());
  std::expected<ProgramEnd, Error> end = runProgram(argv, ProgramOptions{});
  std::lock_guard lock(mutex_);
  lastEnd_ = end ? std::optional(*end) : std::nullopt;
  return end && end->succeeded();
}

std::optional<ProgramEnd> CommandWorkspace::lastEnd() const {
  std::lock_guard lock(mutex_);
  return lastEnd_;
}

}  // namespace zarvo
