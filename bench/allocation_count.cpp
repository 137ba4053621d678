// The global operator new and delete of the bench program, counting every allocation
// (allocation_count.h says what for).
#include "bench/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zarvo::bench {
namespace {

std::atomic<std::int64_t> allocations{0};
std::atomic<std::int64_t> bytes{0};

void* allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  // malloc, so that the library's operator delete (free) still matches.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

AllocationCount allocationsSoFar() {
  return {allocations.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed)};
}

}  // namespace zarvo::bench

// The library's array and nothrow forms call this one.
void* operator new(std::size_t size) { return zarvo::bench::allocate(size); }
