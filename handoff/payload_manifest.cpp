#include "handoff/payload_manifest.h"

namespace zarvo {

JSONObject manifestObject(std::vector<Payload> payloads) {
  // Each list made at its size: grown by doubling, a list of 100,000 texts would leave
  // the heap with the blocks it outgrew.
  std::size_t fileCount = 0, textCount = 0, linkCount = 0;
  for (const Payload& payload : payloads) {
    switch (payload.kind()) {
      case Payload::Kind::file: ++fileCount; break;
      case Payload::Kind::text: ++textCount; break;
      case Payload::Kind::link: ++linkCount; break;
    }
  }
  std::vector<std::string> files, texts, urls;
  files.reserve(fileCount);
  texts.reserve(textCount);
  urls.reserve(linkCount);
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
