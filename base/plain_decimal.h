// Numbers that the commands take from their users (a time-out, an age in days): plain
// decimals only, so that no value is read as another.
#pragma once

#include <optional>
#include <string_view>

namespace zarvo {

// `text` as digits, perhaps with a fraction after a "." ("5", "0.5", "036525"); none for
// anything else: empty, blanks, a sign, an exponent, hexadecimal, "inf", "5." or ".5".
std::optional<double> parsePlainDecimal(std::string_view text);

}  // namespace zarvo
