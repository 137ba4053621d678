// Fresh random UUIDs (RFC 4122 version 4) from libuuid.
#pragma once

#include <string>

namespace zarvo {

// A new random UUID in canonical form: 36 characters, upper-case hexadecimal digits in
// groups of 8, 4, 4, 4 and 12 joined by hyphens. Safe to call from any thread.
std::string newUUIDString();

}  // namespace zarvo
