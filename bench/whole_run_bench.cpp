// Whole runs of the extension: `NSExtensionMain` with the build's bundle under the
// substitute host, from the process entry to the completed request. Every attachment is
// a text that the host delivers from its pool; the manifest is written to disk, the
// host opens the link and a recording workspace stands in for the desktop.
//
// Only `NSExtensionMain` is timed: building the script, starting the host's pool and
// tearing the host down again are the host's business and happen outside the clock.
// The allocations counted are those made while `NSExtensionMain` runs, on any thread:
// the extension's and the host's alike (the profile tells them apart).
//
// WholeRun/synchronous is the same share with every delivery made inside the request,
// on the main thread: the extension's own cost without the hops to the pool and back.
// WholeRun/pool_one_thread delivers from a pool of one thread instead of the default
// eight: how much of a pooled run is the threads waking one another.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/url_components.h"
#include "bench/allocation_count.h"
#include "host/substitute_host.h"
#include "platform/extension_main.h"
#include "platform/main_queue.h"
#include "platform/workspace.h"
#include "testing/temporary_data_home.h"

namespace zarvo::bench {
namespace {

// A text of 30-odd characters, long enough that a payload's string owns a heap block
// as real shared text does.
std::string attachmentText(std::int64_t index) { return "Shared text attachment number " + std::to_string(index); }

enum class Delivery { pool, poolOneThread, synchronous };

// One input item with `count` text attachments, each delivered as `delivery` says.
HostScript textShare(std::int64_t count, Delivery delivery) {
  std::vector<ProviderScript> attachments;
  attachments.reserve(static_cast<std::size_t>(count));
  for (std::int64_t index = 0; index < count; ++index) {
    attachments.push_back({.types = {"public.plain-text"},
                           .item = LoadedItem(attachmentText(index)),
                           .synchronous = delivery == Delivery::synchronous});
  }
  HostScript script;
  script.inputItems = std::vector<ItemScript>{ItemScript{.attachments = std::move(attachments)}};
  script.hostOpens = HostOpens::opened;
  if (delivery == Delivery::poolOneThread) script.deliveryThreads = 1;
  return script;
}

struct TimedRun {
  std::chrono::steady_clock::duration elapsed{};
  AllocationCount allocated{};
  bool finished = false;
  HostRecord record;
};

TimedRun runOnce(const HostScript& script) {
  TimedRun run;
  std::shared_ptr<NSWorkspace> previous = NSWorkspace::sharedWorkspace();
  {
    SubstituteHost host(script);
    NSWorkspace::setSharedWorkspace(host.recordingWorkspace(false));
    ExtensionLaunch launch{defaultBundleDirectory(), MainQueue::Clock::now() + std::chrono::seconds(60)};
    char name[] = "zarvo-share";
    char* argv[] = {name, nullptr};
    AllocationCount before = allocationsSoFar();
    auto start = std::chrono::steady_clock::now();
    std::expected<ExtensionEnding, Error> ending = NSExtensionMain(1, argv, host, launch);
    run.elapsed = std::chrono::steady_clock::now() - start;
    AllocationCount after = allocationsSoFar();
    run.allocated = {after.allocations - before.allocations, after.bytes - before.bytes};
    run.finished = ending == ExtensionEnding::finished;
    run.record = host.record();
  }
  NSWorkspace::setSharedWorkspace(previous);
  MainQueue::shared().runUntilIdle();
  return run;
}

// Why the run did not do what a share of `count` texts does, or empty when it did: one
// link opened by the host, one completion, and a manifest on disk with every text.
std::string checkRun(const TimedRun& run, std::int64_t count) {
  const HostRecord& record = run.record;
  if (!run.finished) return "the run did not finish";
  if (record.hostOpened.size() != 1 || record.completions.size() != 1) return "no single hand-off and completion";
  std::optional<URL> link = URL::fromString(record.hostOpened.front());
  if (!link) return "the hand-off link does not parse";
  URLComponents components = URLComponents::fromURL(*link);
  if (!components.queryItems || components.queryItems->size() != 1) return "the link has no manifest";
  std::ifstream file(components.queryItems->front().value.value_or(""), std::ios::binary);
  nlohmann::json manifest = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object() || !manifest["text"].is_array()) return "the manifest does not parse";
  if (manifest["text"].size() != static_cast<std::size_t>(count)) return "the manifest lacks texts";
  if (manifest["text"].back() != attachmentText(count - 1)) return "the manifest's texts are out of order";
  return {};
}

void WholeRun(benchmark::State& state, Delivery delivery) {
  const std::int64_t count = state.range(0);
  testing::TemporaryDataHome home;
  const HostScript script = textShare(count, delivery);
  TimedRun last;
  AllocationCount allocated;
  for (auto _ : state) {
    // Every run writes into an empty share directory, so runs do not slow down as the
    // manifests of the runs before pile up (outside the clock, like the host's setup).
    std::error_code error;
    std::filesystem::remove_all(home.shareDirectory(), error);
    last = runOnce(script);
    state.SetIterationTime(std::chrono::duration<double>(last.elapsed).count());
    allocated.allocations += last.allocated.allocations;
    allocated.bytes += last.allocated.bytes;
  }
  if (std::string problem = checkRun(last, count); !problem.empty()) state.SkipWithError(problem.c_str());
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_attachment"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  double attachmentsRun = static_cast<double>(state.iterations() * count);
  state.counters["allocs_per_attachment"] = static_cast<double>(allocated.allocations) / attachmentsRun;
  state.counters["alloc_bytes_per_attachment"] = static_cast<double>(allocated.bytes) / attachmentsRun;
}

void attachmentCounts(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("attachments")->Arg(1)->Arg(100)->Arg(10'000)->Arg(100'000);
  benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(WholeRun, pool, Delivery::pool)->Apply(attachmentCounts);
BENCHMARK_CAPTURE(WholeRun, pool_one_thread, Delivery::poolOneThread)->Apply(attachmentCounts);
BENCHMARK_CAPTURE(WholeRun, synchronous, Delivery::synchronous)->Apply(attachmentCounts);

}  // namespace
}  // namespace zarvo::bench
