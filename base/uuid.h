// Fresh random UUIDs (RFC 4122 version 4).
//
// Drawn from the kernel's random source, getrandom(2), many at a time: libuuid makes
// five or six system calls for every UUID it generates (it looks up the process, the
// user, the thread and the parent before it asks for randomness), which for a share of
// many stored files costs more than writing them. A buffer of random bytes per thread
// serves 256 UUIDs per system call. A process that forks must exec before the child
// draws a UUID, or the child would draw the parent's; the Linux layer starts programs
// with posix_spawn only.
#pragma once

#include <string>

namespace zarvo {

// A new random UUID in canonical form: 36 characters, upper-case hexadecimal digits in
// groups of 8, 4, 4, 4 and 12 joined by hyphens. Safe to call from any thread.
std::string newUUIDString();

}  // namespace zarvo
