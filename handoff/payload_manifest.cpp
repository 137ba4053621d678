#include "handoff/payload_manifest.h"

namespace zarvo {

JSONObject manifestObject(std::vector<Payload> payloads) {
  std::vector<std::string> files, texts, urls;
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
  return manifestObject(std::move(files), std::move(texts), std::move(urls));
}

}  // namespace zarvo
