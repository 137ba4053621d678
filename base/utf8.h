// Strict UTF-8 validation (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace zarvo {

bool isValidUTF8(std::string_view bytes);

// The length (2 to 4) of the valid, complete sequence that begins at `bytes[at]`, a byte
// of 0x80 or more; 0 when none begins there. For scanners that find the bytes beyond
// ASCII themselves (the JSON string writer's size pass).
std::size_t validUTF8SequenceLength(std::string_view bytes, std::size_t at);

}  // namespace zarvo
