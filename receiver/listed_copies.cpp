#include "receiver/listed_copies.h"

#include <cerrno>
#include <vector>

#include "handoff_format/share_files.h"
#include "base/displayed.h"

namespace zarvo {

std::expected<std::set<std::string>, Error> storedCopiesListedBy(ShareDirectoryHandle& directory, ManifestFile& file) {
  std::set<std::string> listed;
  std::expected<ManifestContents, Error> contents = file.contents();
  if (!contents && contents.error().errorNumber() == ENOMEM) return std::unexpected(contents.error());
  if (!contents) return listed;
  for (const std::string& path : contents->files) {
    PathParts parts = splitPath(path);
    if (isStoredFileName(parts.name) && directory.isThisDirectory(parts.directory)) listed.insert(parts.name);
  }
  return listed;
}

std::expected<std::set<std::string>, Error> storedCopiesListedByOthers(ShareDirectoryHandle& directory,
                                                                        const std::string& exceptManifest) {
  std::expected<std::vector<std::string>, Error> names = directory.entryNames();
  if (!names) return std::unexpected(names.error());
  std::set<std::string> listed;
  for (const std::string& name : *names) {
    if (name == exceptManifest || !isManifestFileName(name)) continue;
    std::expected<ManifestFile, Error> file =
        ManifestFile::open(directory, name, "manifest " + displayed(directory.pathOf(name)), ManifestNames::any);
    if (!file) continue;
    std::expected<std::set<std::string>, Error> copies = storedCopiesListedBy(directory, *file);
    if (!copies) return std::unexpected(copies.error());
    listed.merge(*copies);
  }
  return listed;
}

}  // namespace zarvo
