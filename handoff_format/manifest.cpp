#include "handoff_format/manifest.h"

namespace zarvo {

JSONObject manifestObject(std::vector<std::string> files, std::vector<std::string> texts,
                          std::vector<std::string> urls) {
  JSONObject manifest;
  manifest.set("version", kManifestVersion);
  manifest.set("files", std::move(files));
  manifest.set("text", std::move(texts));
  manifest.set("urls", std::move(urls));
  return manifest;
}

}  // namespace zarvo
