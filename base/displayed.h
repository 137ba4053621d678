// How a one-line message shows a value that came from outside: an argument, a link, a
// path or a string read from a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

// `text` as it is when it holds only printable characters and no quote, otherwise in
// double quotes with line breaks, tabs, other control characters, quotes, backslashes
// and bytes that are not UTF-8 escaped (\n, \t, \x1b, \", \\, \xff), so that a message
// naming it stays one line and shows exactly what was given. Valid UTF-8 beyond ASCII
// is kept as it is.
std::string displayed(std::string_view text);

// A message made by a library (a parser's, say), which may quote outside bytes: as it
// is when it is UTF-8 without control characters, otherwise as `displayed` shows it.
std::string displayedMessage(std::string_view message);

// `text` as one word for a shell, for a message that gives a command to paste (bash,
// or any POSIX shell for text without control characters): as it is when it holds
// only letters, digits, UTF-8 beyond ASCII and "/._-+=:,@%", in single quotes when
// it holds other printable characters, else in $'...' escaped as `displayed` escapes
// within its quotes, so that the word stays on one line.
std::string shellQuoted(std::string_view text);

// `displayed` for at most the first `bytes` bytes of `text`, followed by "..." when
// some were left off: for values that may be long (a text, a path read from a file).
std::string displayedAtMost(std::string_view text, std::size_t bytes);

}  // namespace zarvo
