#include "handoff/manifest.h"

#include "platform/uuid.h"

namespace zarvo {

nlohmann::json manifestObject(std::vector<Payload> payloads) {
  nlohmann::json files = nlohmann::json::array();
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json urls = nlohmann::json::array();
  for (Payload& payload : payloads) {
    Payload::Kind kind = payload.kind();
    std::string string = std::move(payload).string();
    switch (kind) {
      case Payload::Kind::file:
        files.push_back(std::move(string));
        break;
      case Payload::Kind::text:
        texts.push_back(std::move(string));
        break;
      case Payload::Kind::link:
        urls.push_back(std::move(string));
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
