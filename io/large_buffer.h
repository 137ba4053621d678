// Advice to the kernel for a buffer of many MiB that is about to be filled.
#pragma once

#include <cstddef>
#include <string>

namespace zarvo {

// Reserves room for `size` bytes in `buffer` and, for a buffer of several MiB, asks the
// kernel to back it with huge pages (madvise MADV_HUGEPAGE) before it is touched: a
// 64 MiB text is otherwise filled through 16,384 page faults, each zeroing its page,
// which costs as much as reading the text. Only advice: where the kernel does not take
// it, nothing changes.
void reserveLargeBuffer(std::string& buffer, std::size_t size);

}  // namespace zarvo
