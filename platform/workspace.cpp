#include "platform/workspace.h"

#include <atomic>

#include "platform/process.h"

namespace zarvo {
namespace {

std::atomic<std::shared_ptr<NSWorkspace>>& shared() {
  static auto* workspace = new std::atomic<std::shared_ptr<NSWorkspace>>(std::make_shared<CommandWorkspace>());
  return *workspace;
}

}  // namespace

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() { return shared().load(); }

void NSWorkspace::setSharedWorkspace(std::shared_ptr<NSWorkspace> workspace) { shared().store(std::move(workspace)); }

bool CommandWorkspace::openURL(const URL& url) {
  std::vector<std::string> argv = command_;
  argv.push_back(url.absoluteString());
  return runProgram(argv);
}

}  // namespace zarvo
