#include "platform/json_serialization.h"

#include <cstring>

#include "platform/large_buffer.h"

namespace zarvo {

namespace {

// What one byte of a string takes once written.
std::uint64_t encodedByteSize(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;  // \u00XX
  }
}

}  // namespace

std::uint64_t encodedStringSize(std::string_view text) {
  std::uint64_t size = 3;  // "" and ,
  // Eight bytes at a time: a word in which no byte needs escaping (none below 0x20, no
  // quote, no backslash) takes its eight bytes, and only the others are looked at byte
  // by byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  auto hasByteBelow = [](std::uint64_t word, std::uint64_t bound) { return (word - kOnes * bound) & ~word & kHighs; };
  auto hasByte = [&](std::uint64_t word, std::uint64_t value) { return hasByteBelow(word ^ (kOnes * value), 1); };
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (!hasByteBelow(word, 0x20) && !hasByte(word, '"') && !hasByte(word, '\\')) {
      size += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) size += encodedByteSize(text[i + k]);
  }
  for (; i < text.size(); ++i) size += encodedByteSize(text[i]);
  return size;
}

namespace {

// What the compact encoding of `value` takes, at most: every string with its quotes,
// escapes and a separator, and room for each number. Reserved up front, so that a
// document of one large text is written into one buffer instead of a string that
// doubles, which would hold the old and the new buffer at once.
std::size_t encodedSizeHint(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return encodedStringSize(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::size_t size = 2;
      for (const nlohmann::json& element : value) size += encodedSizeHint(element);
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [name, member] : value.items()) size += name.size() + 4 + encodedSizeHint(member);
      return size;
    }
    default:
      return 24;
  }
}

}  // namespace

std::optional<Data> NSJSONSerialization::dataWithJSONObject(const nlohmann::json& object) {
  std::string encoded;
  reserveLargeBuffer(encoded, encodedSizeHint(object));
  try {
    // Strict: invalid UTF-8 fails the encoding instead of being replaced or dropped.
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(encoded), ' ',
                                                        nlohmann::json::error_handler_t::strict);
    writer.dump(object, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
  return Data::fromString(std::move(encoded));
}

}  // namespace zarvo
