// How the command shows a user's argument inside a one-line message.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// `text` as it is when it holds only printable characters and no quote, otherwise in
// double quotes with line breaks, tabs, other control characters, quotes, backslashes
// and bytes that are not UTF-8 escaped (\n, \t, \x1b, \", \\, \xff), so that a message
// naming it stays one line and shows exactly what was given. Valid UTF-8 beyond ASCII
// is kept as it is.
std::string displayed(std::string_view text);

}  // namespace zarvo
