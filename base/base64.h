// Strict base64 (RFC 4648, standard alphabet, with padding) decoding, for the bytes of
// scenario files and of the browser's messages. Strict on purpose: a character outside
// the alphabet, bad padding or a length that is not a multiple of four is an error,
// never skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace zarvo
