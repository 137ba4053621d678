// Which stored copies the manifests of the share directory list: what a sweep keeps for
// a young share and what consuming one share leaves for the others.
#pragma once

#include <expected>
#include <set>
#include <string>

#include "base/error.h"
#include "receiver/manifest_file.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {

// What the files that the opened manifest `file` lists are, each known by what its path
// leads to (a stored copy named by its own path, through a symbolic link of the user's,
// or through a link to the directory alike): the identities of those that may be its
// stored copies now (ShareDirectoryHandle::identityOfAPossibleCopy). None when the
// manifest cannot be read or is not of the extension's form; a failure only when memory
// runs out, since a copy a manifest lists must not go as though nothing did.
std::expected<std::set<FileIdentity>, Error> filesListedBy(ShareDirectoryHandle& directory, ManifestFile& file);

// What the manifests in `directory` other than `exceptManifest` list, read as
// `filesListedBy` reads each one; a manifest that cannot be opened lists nothing.
std::expected<std::set<FileIdentity>, Error> filesListedByOthers(ShareDirectoryHandle& directory,
                                                                 const std::string& exceptManifest);

}  // namespace zarvo
