// `PayloadTable`: one run's map from attachment index to the payload its load
// produced.
//
// The keys of a run with n attachments are a subset of 0 to n-1, so the table is a
// dense array of n slots: a store touches one slot and allocates nothing, and reading
// the slots in order lists the payloads in ascending attachment index. Writes from load
// completions are serialised by the run's lock (the caller's); the join reads without
// it, after every load has reported.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/payload.h"

namespace zarvo {

class PayloadTable {
 public:
  explicit PayloadTable(std::size_t attachmentCount) : slots_(attachmentCount) {}

  // Stores `payload` under `index`, replacing a payload already stored there.
  void store(std::int64_t index, Payload payload) { slots_[static_cast<std::size_t>(index)] = std::move(payload); }

  // Moves the stored payloads out, in ascending attachment index, leaving no gaps.
  std::vector<Payload> takeInIndexOrder();

 private:
  std::vector<std::optional<Payload>> slots_;
};

}  // namespace zarvo
