// The manifest's encoding alone: building the manifest object of a payload list and
// writing it as compact JSON (into memory: the hand-off writes it to its file instead).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "handoff/payload_manifest.h"
#include "platform/json_serialization.h"

namespace zarvo::bench {
namespace {

constexpr std::int64_t kPayloads = 100'000;

// `count` texts, or a mix of files, texts and links in turn when `mixed`.
std::vector<Payload> payloadList(std::int64_t count, bool mixed) {
  std::vector<Payload> payloads;
  payloads.reserve(static_cast<std::size_t>(count));
  for (std::int64_t index = 0; index < count; ++index) {
    std::string number = std::to_string(index);
    switch (mixed ? index % 3 : 1) {
      case 0: payloads.push_back(Payload::file("/home/user/Pictures/Holiday/photo-" + number + ".jpg")); break;
      case 1: payloads.push_back(Payload::text("Shared text attachment number " + number)); break;
      default: payloads.push_back(Payload::link("https://example.com/articles/" + number + "?ref=share")); break;
    }
  }
  return payloads;
}

void reportPayloads(benchmark::State& state, std::size_t encodedSize) {
  state.SetItemsProcessed(state.iterations() * kPayloads);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encodedSize));
  state.counters["per_payload"] = benchmark::Counter(
      static_cast<double>(kPayloads), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What the hand-off does: the object, then its encoding.
void ManifestEncoding(benchmark::State& state, bool mixed) {
  const std::vector<Payload> payloads = payloadList(kPayloads, mixed);
  std::size_t encodedSize = 0;
  for (auto _ : state) {
    JSONObject manifest = manifestObject(payloads);
    std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(std::move(manifest));
    encodedSize = encoded ? encoded->contents()->size() : 0;
    benchmark::DoNotOptimize(encoded);
  }
  if (encodedSize == 0) state.SkipWithError("the manifest did not encode");
  reportPayloads(state, encodedSize);
}

// The two halves apart, to tell building the object from writing it.
void ManifestObjectOnly(benchmark::State& state) {
  const std::vector<Payload> payloads = payloadList(kPayloads, false);
  for (auto _ : state) {
    JSONObject manifest = manifestObject(payloads);
    benchmark::DoNotOptimize(manifest);
  }
  reportPayloads(state, 0);
}

// The writer's two passes (the check and measure, then the text in memory); the copy of
// the object it is handed is made outside the clock.
void ManifestWriterOnly(benchmark::State& state) {
  const JSONObject manifest = manifestObject(payloadList(kPayloads, false));
  std::size_t encodedSize = 0;
  for (auto _ : state) {
    state.PauseTiming();
    JSONObject copy = manifest;
    state.ResumeTiming();
    std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(std::move(copy));
    encodedSize = encoded ? encoded->contents()->size() : 0;
    state.PauseTiming();
    encoded.reset();
    state.ResumeTiming();
  }
  reportPayloads(state, encodedSize);
}

BENCHMARK_CAPTURE(ManifestEncoding, texts, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManifestEncoding, mixed, true)->Unit(benchmark::kMillisecond);
BENCHMARK(ManifestObjectOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ManifestWriterOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo::bench
