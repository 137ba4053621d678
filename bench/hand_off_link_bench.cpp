// The hand-off link's encoding: zarvo://share?manifest=<path> for a manifest path as
// the share directory gives it, and for one whose every space must be encoded.
#include <benchmark/benchmark.h>

#include <string>

#include "handoff_format/hand_off_link.h"

namespace zarvo::bench {
namespace {

void HandOffLink(benchmark::State& state, const std::string& path) {
  std::size_t length = 0;
  for (auto _ : state) {
    std::optional<URL> link = handOffLink(path);
    length = link ? link->absoluteString().size() : 0;
    benchmark::DoNotOptimize(link);
  }
  if (length == 0) state.SkipWithError("no link");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(path.size()));
}

BENCHMARK_CAPTURE(HandOffLink, typical,
                  std::string("/home/user/.local/share/ZarvoShare/share-3F2504E0-4F89-41D3-9A0C-0305E82C3301.json"));
BENCHMARK_CAPTURE(HandOffLink, spaces,
                  std::string("/home/Jane Doe/My Shares/.local/share/ZarvoShare/"
                              "share-3F2504E0-4F89-41D3-9A0C-0305E82C3301.json"));

}  // namespace
}  // namespace zarvo::bench
