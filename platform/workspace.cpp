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

bool CommandWorkspace::openURL(const URL& url) {
  std::vector<std::string> argv = command_;
  argv.push_back(url.absoluteString());
  return runProgram(argv);
}

}  // namespace zarvo
