#include "collection/payload_table.h"

#include <utility>

namespace zarvo {

std::vector<Payload> PayloadTable::takeInIndexOrder() {
  std::size_t kept = 0;
  for (std::size_t index = 0; index < slots_.size(); ++index) {
    if (!stored_[index]) continue;
    if (kept != index) slots_[kept] = std::move(slots_[index]);
    ++kept;
  }
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(kept), slots_.end());
  stored_ = {};
  return std::exchange(slots_, {});
}

}  // namespace zarvo
