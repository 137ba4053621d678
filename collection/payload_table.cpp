#include "collection/payload_table.h"

namespace zarvo {

std::vector<Payload> PayloadTable::takeInIndexOrder() {
  std::size_t count = 0;
  for (const std::optional<Payload>& slot : slots_) count += slot.has_value();
  std::vector<Payload> payloads;
  payloads.reserve(count);
  for (std::optional<Payload>& slot : slots_) {
    if (slot) payloads.push_back(std::move(*slot));
  }
  return payloads;
}

}  // namespace zarvo
