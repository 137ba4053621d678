// `PieceWriter`: text made in one pass and handed on in pieces, so that a document of
// any size goes through a window of memory of a fixed size. The window is its caller's:
// a MiB that is written to a file each time it is full, or a string made to the text's
// exact size, into which the whole text goes (no delivery: bytes past its end are a
// failure).
//
// One writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace zarvo {

class PieceWriter {
 public:
  // Takes the bytes of a full window when more bytes need its room, and what the window
  // holds at `finish`. Once it fails it is not called again: later bytes are dropped,
  // and `finish` returns its error.
  using Deliver = std::move_only_function<std::expected<void, Error>(std::string_view piece)>;

  // Pieces of `window.size()` bytes (at least one) handed to `deliver`.
  PieceWriter(std::span<char> window, Deliver deliver) : window_(window), deliver_(std::move(deliver)) {}
  // The whole text into `window`, which must have room for all of it.
  explicit PieceWriter(std::span<char> window) : window_(window) {}

  void append(std::string_view bytes) {
    if (bytes.size() <= window_.size() - used_) [[likely]] {
      std::memcpy(window_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    appendAcrossPieces(bytes);
  }
  void append(char byte) { append(std::string_view(&byte, 1)); }

  // The room left at the end of the window, for bytes written in place: nothing once
  // the writing has failed. When it is too small, `append` goes on, delivering the
  // window once it is full. What is written there becomes text only through `commit`.
  std::span<char> room() {
    if (error_) return {};
    return window_.subspan(used_);
  }
  // Takes the first `size` bytes of the room as part of the text.
  void commit(std::size_t size) { used_ += size; }

  // True once a delivery has failed, or the text has overrun a window without delivery:
  // whoever writes can stop early.
  bool failed() const { return error_.has_value(); }

  // Delivers what the window holds and returns the number of bytes written, or the
  // error that ended the writing.
  std::expected<std::uint64_t, Error> finish();

 private:
  void appendAcrossPieces(std::string_view bytes);
  bool deliverWindow();

  std::span<char> window_;
  Deliver deliver_;
  std::size_t used_ = 0;         // Bytes in the window.
  std::uint64_t delivered_ = 0;  // Bytes handed on before them.
  std::optional<Error> error_;
};

}  // namespace zarvo
