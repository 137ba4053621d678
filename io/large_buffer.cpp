#include "io/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace zarvo {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the page faults cost little, and the advice a system call.
constexpr std::size_t kLargeBuffer = std::size_t{8} << 20;

}  // namespace

void reserveLargeBuffer(std::string& buffer, std::size_t size) {
  buffer.reserve(size);
  if (buffer.capacity() < kLargeBuffer) return;
  // The whole huge pages inside the buffer's room.
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t end = begin + buffer.capacity();
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace zarvo
