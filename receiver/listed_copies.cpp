/*
 * Collects file identities rather than paths, so two paths that lead to one file count once. The
 * directory-wide function merges what the single-manifest one returns for each manifest. Running
 * out of memory while reading one ends the walk with that error instead of a partial set.
 */
#include "receiver/listed_copies.h"

#include <cerrno>
#include <vector>

#include "base/displayed.h"
#include "handoff_format/share_files.h"

namespace zarvo {

std::expected<std::set<FileIdentity>, Error> filesListedBy(ShareDirectoryHandle& directory, ManifestFile& file) {
  std::set<FileIdentity> listed;
  std::expected<ManifestContents, Error> contents = file.contents();
  if (!contents && contents.error().errorNumber() == ENOMEM) return std::unexpected(contents.error());
  if (!contents) return listed;
  for (const std::string& path : contents->files) {
    if (std::optional<FileIdentity> identity = directory.identityOfAPossibleCopy(path)) listed.insert(*identity);
  }
  return listed;
}

// `exceptManifest` is compared with bare entry names, so a full path there would exclude nothing.
std::expected<std::set<FileIdentity>, Error> filesListedByOthers(ShareDirectoryHandle& directory,
                                                                 const std::string& exceptManifest) {
  std::expected<std::vector<std::string>, Error> names = directory.entryNames();
  if (!names) return std::unexpected(names.error());
  std::set<FileIdentity> listed;
  for (const std::string& name : *names) {
    if (name == exceptManifest || !isManifestFileName(name)) continue;
    std::expected<ManifestFile, Error> file =
        ManifestFile::open(directory, name, "manifest " + displayed(directory.pathOf(name)), ManifestNames::any);
    if (!file) continue;
    std::expected<std::set<FileIdentity>, Error> files = filesListedBy(directory, *file);
    if (!files) return std::unexpected(files.error());
    // Identities already present stay behind in `files`: {1, 2} merged with {2, 3} gives {1, 2,
    // 3}.
    listed.merge(*files);
  }
  return listed;
}

}  // namespace zarvo
