// For tests: making Landlock unavailable to a process, the way a kernel without it
// (ENOSYS), one that did not enable it at boot (EOPNOTSUPP) or a container that
// forbids it (EPERM) would, so that what `enterSandbox` does then can be seen on a
// kernel that has it.
//
// It is a real seccomp filter, not a substitute in process: Landlock's three system
// calls fail with the chosen errno in the calling thread and in everything it starts
// from then on, across exec too (a test can put it in front of a command it runs:
// the program `landlock-unavailable` in the build's test programs does). There is no
// way back, so a test calls it in a forked child.
#pragma once

#include <expected>

#include "base/error.h"

namespace zarvo::testing {

// Installs the filter (and sets PR_SET_NO_NEW_PRIVS, which installing one needs). An
// error when the kernel takes no seccomp filter (EINVAL, or ENOSYS without seccomp),
// which a test turns into a skip.
std::expected<void, Error> makeLandlockUnavailable(int errorNumber);

}  // namespace zarvo::testing
