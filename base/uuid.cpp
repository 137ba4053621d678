#include "base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zarvo {
namespace {

constexpr std::size_t kUUIDBytes = 16;
constexpr std::size_t kBatch = 256;

// Random bytes for the next UUIDs of this thread.
class RandomBytes {
 public:
  const std::uint8_t* take() {
    if (next_ == buffer_.size()) refill();
    const std::uint8_t* bytes = buffer_.data() + next_;
    next_ += kUUIDBytes;
    return bytes;
  }

 private:
  void refill() {
    std::size_t filled = 0;
    while (filled < buffer_.size()) {
      ssize_t got = ::getrandom(buffer_.data() + filled, buffer_.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // The kernel has always had getrandom(2) here (Linux 3.17); without it there
        // is no randomness to name files by.
        std::abort();
      }
      filled += static_cast<std::size_t>(got);
    }
    next_ = 0;
  }

  std::array<std::uint8_t, kUUIDBytes * kBatch> buffer_{};
  std::size_t next_ = buffer_.size();
};

}  // namespace

std::string newUUIDString() {
  thread_local RandomBytes random;
  const std::uint8_t* bytes = random.take();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < kUUIDBytes; ++i) {
    std::uint8_t byte = bytes[i];
    if (i == 6) byte = static_cast<std::uint8_t>((byte & 0x0F) | 0x40);  // Version 4.
    if (i == 8) byte = static_cast<std::uint8_t>((byte & 0x3F) | 0x80);  // RFC 4122 variant.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;                      // Past a hyphen.
    text[at++] = kHex[byte >> 4];
    text[at++] = kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace zarvo
