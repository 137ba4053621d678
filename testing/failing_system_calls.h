// For tests: system calls made to fail with a chosen errno, the way an older kernel
// (ENOSYS), one that did not enable a feature (EOPNOTSUPP) or a container's seccomp
// profile (EPERM) makes them fail, so that what the code does then can be seen on a
// kernel that has them.
//
// It is a real seccomp filter: the calls fail in the calling thread and in everything
// it starts from then on, across exec too. There is no way back, so a test calls it in
// a forked child (testing/forked_child.h) or in front of a program it runs.
#pragma once

#include <span>
#include <string>

namespace zarvo::testing {

// Installs the filter for this architecture's `calls` (and sets PR_SET_NO_NEW_PRIVS,
// which installing one needs); another architecture's calls (a 32-bit program's) pass.
// False, with `why` said, when the kernel takes no seccomp filter, which a test turns
// into a skip.
bool makeSystemCallsFail(std::span<const long> calls, int errorNumber, std::string& why);

// Landlock's three calls, as a kernel without Landlock (ENOSYS), one that did not
// enable it at boot (EOPNOTSUPP) or a container that forbids it (EPERM) fails them; the
// program `landlock-unavailable` in the build's test programs puts it in front of a
// command.
bool makeLandlockUnavailable(int errorNumber, std::string& why);

// seccomp itself, by seccomp(2) and by prctl(PR_SET_SECCOMP), as a container's profile
// that forbids filters (EPERM) or a kernel without them (EINVAL) fails it; the program
// `seccomp-unavailable` puts it in front of a command.
bool makeSeccompUnavailable(int errorNumber, std::string& why);

}  // namespace zarvo::testing
