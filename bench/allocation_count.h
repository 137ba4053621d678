// Counts the heap allocations that go through operator new, on every thread, so that a
// benchmark can report how many allocations each attachment costs. The bench program
// replaces the global operator new for this; the count is a relaxed atomic, so reading
// it is exact only when no other thread is allocating (a finished run).
#pragma once

#include <cstdint>

namespace zarvo::bench {

struct AllocationCount {
  std::int64_t allocations = 0;
  std::int64_t bytes = 0;
};

// The allocations made so far in the process.
AllocationCount allocationsSoFar();

}  // namespace zarvo::bench
