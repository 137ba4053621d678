// `RecordingWorkspace`: a workspace that records each link it is asked to open, and its
// answer, into a substitute host's record, and answers as the desktop it stands for
// does. Any thread.
#pragma once

#include <functional>
#include <memory>

#include "host/host_core.h"
#include "platform/workspace.h"

namespace zarvo {

class RecordingWorkspace final : public NSWorkspace {
 public:
  RecordingWorkspace(std::shared_ptr<HostCore> core, std::function<bool(const URL&)> open)
      : core_(std::move(core)), open_(std::move(open)) {}

  bool openURL(const URL& url) override;

 private:
  std::shared_ptr<HostCore> core_;
  std::function<bool(const URL&)> open_;
};

}  // namespace zarvo
