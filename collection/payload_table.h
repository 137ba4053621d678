// `PayloadTable`: one run's map from attachment index to the payload its load
// produced.
//
// The keys of a run with n attachments are a subset of 0 to n-1, so the table is a
// dense array of n slots: a store touches one slot and allocates nothing, and reading
// the slots in order lists the payloads in ascending attachment index. The slots are
// the list the join hands on: taking them out closes the gaps in place, so that a run
// never holds its payloads twice. Writes from load completions are serialised by the
// run's lock (the caller's); the join reads without it, after every load has reported.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/payload.h"

namespace zarvo {

class PayloadTable {
 public:
  explicit PayloadTable(std::size_t attachmentCount)
      : slots_(attachmentCount, Payload::text({})), stored_(attachmentCount) {}

  // Stores `payload` under `index`, replacing a payload already stored there.
  void store(std::int64_t index, Payload payload) {
    slots_[static_cast<std::size_t>(index)] = std::move(payload);
    stored_[static_cast<std::size_t>(index)] = true;
  }

  // Moves the stored payloads out, in ascending attachment index, leaving no gaps; the
  // table is empty afterwards.
  std::vector<Payload> takeInIndexOrder();

 private:
  // A slot holds a payload only where `stored_` says so; the others hold an empty text.
  std::vector<Payload> slots_;
  std::vector<bool> stored_;
};

}  // namespace zarvo
