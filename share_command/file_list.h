// The lists of --files-from: paths each ending in a NUL byte, as find -print0 writes
// them and as GNU tar's --null --files-from and xargs -0 read them. A file manager hands
// a selection of any size this way, where arguments end at the kernel's limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "share_command/command_line.h"

namespace zarvo {

// The paths that `list` holds, in order; or a refusal naming `name` and the position
// of the first item at fault (its number from 1, and the offset of its first byte): an
// empty name, a name that is not UTF-8, or an end that is not a NUL byte. An empty
// list holds no path.
std::expected<std::vector<std::string>, Error> pathsOfFileList(std::string_view list, const std::string& name);

struct FileListSettings {
  // What the lists are read through, which must outlive the call.
  FileSystem* files = &FileSystem::kernel();
  bool standardInputClosed = false;
  // When to stop waiting for a list that does not come (a silent pipe).
  std::chrono::steady_clock::time_point deadline;
};

// Reads every list of `line.fileLists`, without blocking past the deadline, and puts
// its paths among `line.items` where the option stood, each a --files item. The
// refusal names the list (a list that cannot be read, is larger than the largest
// manifest, or is malformed); a list still unread at the deadline is an error whose
// errorNumber() is ETIMEDOUT.
std::expected<void, Error> readFileLists(CommandLine& line, const FileListSettings& settings);

}  // namespace zarvo
