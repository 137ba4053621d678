#include "host/recording_workspace.h"

namespace zarvo {

bool RecordingWorkspace::openURL(const URL& url) {
  core_->record([&](HostRecord& record) { record.workspaceOpened.push_back(url.absoluteString()); });
  bool opened = open_(url);
  core_->record([opened](HostRecord& record) { record.workspaceAnswers.push_back(opened); });
  return opened;
}

}  // namespace zarvo
