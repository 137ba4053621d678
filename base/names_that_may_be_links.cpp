/*
 * Lists a directory through one descriptor and keeps the entry names whose listed type does not
 * rule out a symbolic link.
 */
#include "base/names_that_may_be_links.h"

#include <dirent.h>
#include <fcntl.h>

#include <expected>
#include <vector>

#include "base/file_descriptor.h"
#include "base/system.h"

namespace zarvo {

std::optional<std::set<std::string>> namesThatMayBeLinks(const std::string& directory) {
  // O_DIRECTORY makes a regular file fail here; without O_NOFOLLOW, a link to a directory is
  // followed.
  std::expected<FileDescriptor, Error> opened =
      system::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, "");
  if (!opened) return std::nullopt;
  std::expected<std::vector<system::DirectoryEntry>, Error> found = system::entries(opened->get(), "");
  if (!found) return std::nullopt;
  std::set<std::string> names;
  for (system::DirectoryEntry& one : *found) {
    if (one.type == DT_LNK || one.type == DT_UNKNOWN) names.insert(std::move(one.name));
  }
  return names;
}

}  // namespace zarvo
