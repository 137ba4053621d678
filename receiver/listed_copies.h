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

// The names of the stored copies directly in `directory` that the opened manifest
// `file` lists. None when it cannot be read or is not a manifest of the extension's
// form; a failure only when memory runs out, since a copy a manifest lists must not go
// as though nothing did.
std::expected<std::set<std::string>, Error> storedCopiesListedBy(ShareDirectoryHandle& directory, ManifestFile& file);

// The names of the stored copies that the manifests in `directory` other than
// `exceptManifest` list, read as `storedCopiesListedBy` reads each one; a manifest that
// cannot be opened lists nothing.
std::expected<std::set<std::string>, Error> storedCopiesListedByOthers(ShareDirectoryHandle& directory,
                                                                        const std::string& exceptManifest);

}  // namespace zarvo
