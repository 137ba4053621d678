// Ending this process's children, each by its own pid: what the broker does to the
// programs it started when it is asked to end them, leaving alone whatever they
// started (an application the opener launched goes on).
//
// base/process.h's `runProgram` does not say which pid it started, so the children
// are found where the kernel keeps them: every process in /proc whose parent is this
// one. The broker starts no process but those programs, so its children are exactly
// them.
#pragma once

#include <sys/types.h>

#include <set>

namespace zarvo {

// Sends SIGKILL to each living child of this process not in `killed`, and adds it
// there. Each is reached through a pidfd opened before its parent is checked again,
// so a pid that went and came back for another process is never signalled. Any thread.
void killChildren(std::set<pid_t>& killed);

}  // namespace zarvo
