// Closing what the share command was started with before it confines itself: a
// descriptor its caller left open (`7>>elsewhere`) reaches past the sandbox, which checks
// paths only when they are opened.
//
// What the share keeps is what it opened itself (its outputs' non-blocking descriptions,
// the report, the inputs it holds, the share directory's hold, the broker's socket) and
// 0 to 2; of what it inherited, only a descriptor that an input is read again through
// (`--data public.data=/dev/fd/7`, a regular file read by that name at each read).
#pragma once

#include <filesystem>
#include <span>

namespace zarvo {

// Closes each of `inherited` (past 2, as base/command_start.h found them) but those that
// are the file of one of `inputsReadAgain`. Main thread, before any other thread starts.
void closeInheritedDescriptors(std::span<const int> inherited, std::span<const std::filesystem::path> inputsReadAgain);

}  // namespace zarvo
