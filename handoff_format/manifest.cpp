#include "handoff_format/manifest.h"

namespace zarvo {

JSONObject manifestObject(ManifestContents contents) {
  JSONObject manifest;
  manifest.set(std::string(kManifestVersionKey), kManifestVersion);
  for (ManifestKind kind : kManifestKinds) manifest.set(std::string(namesOf(kind).key), std::move(contents.of(kind)));
  return manifest;
}

}  // namespace zarvo
