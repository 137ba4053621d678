/*
 * Handles appends that overflow the window, and the end of the text. The first error is kept and
 * stops all further delivery, so callers may append unchecked and learn of it from `finish`.
 */
#include "io/piece_writer.h"

#include <algorithm>
#include <string>

namespace zarvo {

bool PieceWriter::deliverWindow() {
  if (!deliver_) {
    error_ = Error("the text", "is longer than the " + std::to_string(window_.size()) + " bytes made for it");
    return false;
  }
  if (std::expected<void, Error> delivered = deliver_({window_.data(), used_}); !delivered) {
    error_ = std::move(delivered.error());
    return false;
  }
  delivered_ += used_;
  used_ = 0;
  return true;
}

void PieceWriter::appendAcrossPieces(std::string_view bytes) {
  // Delivers only while bytes remain, so an exactly full window waits for the next append or
  // `finish`. With a window of 10, 35 bytes make three deliveries and leave 5.
  while (!error_) {
    std::size_t room = std::min(bytes.size(), window_.size() - used_);
    std::memcpy(window_.data() + used_, bytes.data(), room);
    used_ += room;
    bytes.remove_prefix(room);
    if (bytes.empty() || !deliverWindow()) return;
  }
}

std::expected<std::uint64_t, Error> PieceWriter::finish() {
  if (!error_ && deliver_ && used_ > 0) deliverWindow();
  if (error_) return std::unexpected(*error_);
  return delivered_ + used_;
}

}  // namespace zarvo
