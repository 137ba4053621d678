#include "platform/workspace.h"

#include <mutex>

#include "platform/process.h"

namespace zarvo {
namespace {

// A plain lock rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 lock bit
// ThreadSanitizer cannot see.
struct SharedWorkspace {
  std::mutex mutex;
  std::shared_ptr<NSWorkspace> workspace = std::make_shared<CommandWorkspace>();
};

SharedWorkspace& shared() {
  static auto* workspace = new SharedWorkspace;  // Never destroyed: used until exit.
  return *workspace;
}

}  // namespace

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() {
  SharedWorkspace& state = shared();
  std::lock_guard lock(state.mutex);
  return state.workspace;
}

void NSWorkspace::setSharedWorkspace(std::shared_ptr<NSWorkspace> workspace) {
  SharedWorkspace& state = shared();
  std::lock_guard lock(state.mutex);
  state.workspace.swap(workspace);
}

std::filesystem::path applicationRegistryHelper() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (executable.parent_path() / ZARVO_APPLICATION_REGISTRY_HELPER).lexically_normal();
}

bool CommandWorkspace::openURL(const URL& url) {
  std::vector<std::string> argv = command_;
  argv.push_back(url.absoluteString());
  return runProgram(argv);
}

}  // namespace zarvo
