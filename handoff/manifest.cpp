#include "handoff/manifest.h"

#include "platform/uuid.h"

namespace zarvo {

nlohmann::json manifestObject(const std::vector<Payload>& payloads) {
  nlohmann::json files = nlohmann::json::array();
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json urls = nlohmann::json::array();
  for (const Payload& payload : payloads) {
    switch (payload.kind()) {
      case Payload::Kind::file:
        files.push_back(payload.string());
        break;
      case Payload::Kind::text:
        texts.push_back(payload.string());
        break;
      case Payload::Kind::link:
        urls.push_back(payload.string());
        break;
    }
  }
  return nlohmann::json{
      {"version", kManifestVersion},
      {"files", std::move(files)},
      {"text", std::move(texts)},
      {"urls", std::move(urls)},
  };
}

std::string newManifestFileName() { return "share-" + newUUIDString() + ".json"; }

}  // namespace zarvo
