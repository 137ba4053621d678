#include "host/substitute_host.h"

#include "host/host_core.h"
#include "host/host_extension_context.h"
#include "host/recording_workspace.h"

namespace zarvo {

SubstituteHost::SubstituteHost(HostScript script) : core_(std::make_shared<HostCore>(std::move(script))) {}

SubstituteHost::~SubstituteHost() { core_->shutDown(); }

void SubstituteHost::presentExtension(const std::shared_ptr<NSViewController>& controller) {
  core_->setController(controller);
  const HostScript& script = core_->script();
  if (script.context) controller->setExtensionContext(std::make_shared<HostExtensionContext>(core_));
  controller->loadView();
  for (int appearance = 0; appearance < script.appearances; ++appearance) controller->viewDidAppear();
  if (script.contextGone == ContextGone::beforeOpen) withdrawExtensionContext();
  core_->setPresented();
}

bool SubstituteHost::finished() const { return core_->finished(); }

std::optional<int> SubstituteHost::cannotDeliver() const { return core_->cannotDeliver(); }

void SubstituteHost::withdrawExtensionContext() { core_->withdrawContext(); }

std::shared_ptr<NSWorkspace> SubstituteHost::recordingWorkspace() {
  // The workspace holds the core, and with it this function.
  return std::make_shared<RecordingWorkspace>(core_, [core = core_.get()](const URL& url) {
    if (!core->script().desktop) return false;
    std::expected<ProgramEnd, Error> end = core->script().desktop->openInWorkspace(url);
    core->record([&](HostRecord& record) { record.lastWorkspaceEnd = end ? std::optional(*end) : std::nullopt; });
    return end && end->succeeded();
  });
}

std::shared_ptr<NSWorkspace> SubstituteHost::recordingWorkspace(bool opens) {
  return std::make_shared<RecordingWorkspace>(core_, [opens](const URL&) { return opens; });
}

HostRecord SubstituteHost::record() const { return core_->recordSoFar(); }

HostRecord SubstituteHost::takeRecord() { return core_->takeRecord(); }

}  // namespace zarvo
