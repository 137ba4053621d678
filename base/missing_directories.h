// Making the directories missing on the way to a path, each one this user's own: the
// one walk under io's `createDirectories` (the share's directories) and zarvo-receive's
// registration, which word and check what they made each their own way.
//
//   std::vector<std::filesystem::path> made;
//   std::expected<void, Error> making =
//       makeMissingDirectories(FileSystem::kernel(), path, made, directoryNamed);
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace zarvo {

// How an error names a directory on the way.
using DirectoryNaming = std::function<std::string(const std::filesystem::path&)>;

// "the directory /a/b".
std::string directoryNamed(const std::filesystem::path& directory);

// Whether the directory `partial` is there (looked up through `files`): false when
// nothing is. Fails naming it as `named` does when something other than a directory is
// in its place ("is not a directory", ENOTDIR) or it cannot be looked up. Any thread.
std::expected<bool, Error> directoryIsThere(FileSystem& files, const std::filesystem::path& partial,
                                            const DirectoryNaming& named);

// Makes what is missing of `path` through `files`, from the top down, each directory
// 0700 whatever the umask took away, and each only inside a directory where it stays
// this user's (`checkMayMakeDirectoryIn`, which names that directory as
// `directoryNamed` does). One that another process made meanwhile is taken as it is.
// Each directory made is added to `made`, top first, also when a later step fails.
// Fails naming the directory as `named` does: something other than a directory in the
// way ("is not a directory", ENOTDIR), or the kernel's refusal. Whether `path` is this
// user's own is the caller's to ask. Any thread.
std::expected<void, Error> makeMissingDirectories(FileSystem& files, const std::filesystem::path& path,
                                                  std::vector<std::filesystem::path>& made,
                                                  const DirectoryNaming& named);

}  // namespace zarvo
