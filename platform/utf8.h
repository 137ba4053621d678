// Strict UTF-8 validation (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF.
#pragma once

#include <string_view>

namespace zarvo {

bool isValidUTF8(std::string_view bytes);

}  // namespace zarvo
