// The answers of zarvo-workspace-open, the desktop's application registry for the
// workspace: its exit statuses, which the workspace reads (platform/command_workspace.h).
#pragma once

namespace zarvo {

enum WorkspaceOpenStatus {
  kApplicationStarted = 0,         // An application was started for the link (it is the desktop's now).
  kApplicationNotStarted = 1,      // One handles the link's scheme, but it could not be started.
  kWorkspaceOpenUsage = 2,         // The helper was not given one URI.
  kNoApplicationForTheScheme = 3,  // No application handles the link's scheme.
};

}  // namespace zarvo
