#include "platform/workspace.h"

#include "base/shared_instance.h"
#include "platform/command_workspace.h"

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

}  // namespace zarvo
