// A count of bytes as a person reads it in a message: "64 MiB", "2 GiB", "1000 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace zarvo {

// `bytes` in GiB or MiB when it is a whole number of them, and in bytes otherwise, so
// that two sizes a message sets side by side ("takes X, more than the Y") never read
// as one.
std::string sizeInWords(std::uint64_t bytes);

}  // namespace zarvo
