// `NSJSONSerialization`: encodes a JSON object with nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/data.h"

namespace zarvo {

// The bytes the writer spends on `text` as one element of an array: its quotes, the
// comma before the next element, and every escape (a control character takes six
// bytes, a quote or a backslash two). Exact for valid UTF-8.
std::uint64_t encodedStringSize(std::string_view text);

class NSJSONSerialization {
 public:
  // The compact encoding (no whitespace between tokens, no byte order mark, nothing
  // after the closing brace), or none when the object holds a string that is not valid
  // UTF-8 and so cannot be written as JSON.
  static std::optional<Data> dataWithJSONObject(const nlohmann::json& object);
};

}  // namespace zarvo
