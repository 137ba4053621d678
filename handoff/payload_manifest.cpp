#include "handoff/payload_manifest.h"

namespace zarvo {
namespace {

ManifestKind manifestKindOf(Payload::Kind kind) {
  switch (kind) {
    case Payload::Kind::file: return ManifestKind::file;
    case Payload::Kind::text: return ManifestKind::text;
    case Payload::Kind::link: return ManifestKind::link;
  }
  return ManifestKind::text;
}

}  // namespace

JSONObject manifestObject(std::vector<Payload> payloads) {
  // Each list made at its size: grown by doubling, a list of 100,000 texts would leave
  // the heap with the blocks it outgrew.
  ManifestCounts counts;
  for (const Payload& payload : payloads) ++counts[manifestKindOf(payload.kind())];
  ManifestContents contents;
  for (ManifestKind kind : kManifestKinds) contents.of(kind).reserve(counts[kind]);
  for (Payload& payload : payloads) {
    const ManifestKind kind = manifestKindOf(payload.kind());
    contents.of(kind).push_back(std::move(payload).string());
  }
  return manifestObject(std::move(contents));
}

}  // namespace zarvo
