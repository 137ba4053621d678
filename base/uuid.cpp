#include "base/uuid.h"

#include <array>
#include <cstdint>

#include "base/system.h"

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
    system::fillRandom(buffer_.data(), buffer_.size());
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
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;                     // Past a hyphen.
    text[at++] = kHex[byte >> 4];
    text[at++] = kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace zarvo
