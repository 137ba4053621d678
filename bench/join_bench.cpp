// The join's table: 100,000 payloads stored under their attachment indices, in the
// random order in which a pool delivers them, each store under the run's lock, then
// taken out in index order. The table is a dense array indexed by attachment index, so
// the join walks it once and sorts nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "collection/payload_table.h"
#include "platform/ns_lock.h"

namespace zarvo::bench {
namespace {

constexpr std::int64_t kIndices = 100'000;

std::vector<std::int64_t> deliveryOrder(bool shuffled) {
  std::vector<std::int64_t> order(kIndices);
  std::iota(order.begin(), order.end(), 0);
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937_64(20240607));
  return order;
}

// The payloads the deliveries hand over, made outside the clock (only the join's own
// work is timed, by hand).
std::vector<Payload> deliveredPayloads(const std::vector<std::int64_t>& order) {
  std::vector<Payload> payloads;
  payloads.reserve(order.size());
  for (std::int64_t index : order)
    payloads.push_back(Payload::text("Shared text attachment number " + std::to_string(index)));
  return payloads;
}

void JoinTable(benchmark::State& state, bool shuffled) {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::int64_t> order = deliveryOrder(shuffled);
  Clock::duration making{}, storing{}, taking{}, releasing{};
  for (auto _ : state) {
    std::vector<Payload> payloads = deliveredPayloads(order);

    auto start = Clock::now();
    std::optional<PayloadTable> table(std::in_place, kIndices);
    NSLock lock;
    auto made = Clock::now();
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::lock_guard guard(lock);
      table->store(order[k], std::move(payloads[k]));
    }
    auto stored = Clock::now();
    std::vector<Payload> joined = table->takeInIndexOrder();
    benchmark::DoNotOptimize(joined.data());
    auto taken = Clock::now();
    table.reset();
    auto released = Clock::now();
    making += made - start;
    storing += stored - made;
    taking += taken - stored;
    releasing += released - taken;
    state.SetIterationTime(std::chrono::duration<double>(released - start).count());

    if (joined.size() != order.size() || joined.front().string() != "Shared text attachment number 0") {
      state.SkipWithError("the join lost or misordered payloads");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kIndices);
  // Where the time goes, per index: making the table, the locked stores, taking the
  // payloads out in order, and letting the emptied table go.
  auto perIndex = [&state](Clock::duration phase) {
    return benchmark::Counter(std::chrono::duration<double, std::nano>(phase).count() /
                              static_cast<double>(state.iterations() * kIndices));
  };
  state.counters["make_ns"] = perIndex(making);
  state.counters["store_ns"] = perIndex(storing);
  state.counters["take_ns"] = perIndex(taking);
  state.counters["release_ns"] = perIndex(releasing);
  state.counters["per_index"] = benchmark::Counter(
      static_cast<double>(kIndices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(JoinTable, random_order, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(JoinTable, index_order, false)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarvo::bench
