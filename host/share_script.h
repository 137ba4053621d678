// Turns the items of a zarvo-share command line into the host script that presents
// them: one input item whose attachments are the items in order.
#pragma once

#include <variant>

#include "host/command_line.h"
#include "host/host_script.h"

namespace zarvo {

// A bare ITEM naming an existing file or directory is a file ("public.file-url",
// delivering its absolute file URL); one that parses as an absolute URL with a scheme
// is a link ("public.url", delivering the URL); anything else is text
// ("public.plain-text", delivering the string). --data shares a file's bytes (or
// standard input's) under its TYPE, mapped or read once and never copied again.
// Checks every item first: a file that is missing or unreadable, a malformed --data or
// a --url that is not a URL is a usage error, and nothing has been shared.
std::variant<HostScript, UsageError> shareScript(const CommandLine& line);

}  // namespace zarvo
