// `NSJSONSerialization`: encodes a JSON object with nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/data.h"

namespace zarvo {

class NSJSONSerialization {
 public:
  // The compact encoding (no whitespace between tokens, no byte order mark, nothing
  // after the closing brace), or none when the object holds a string that is not valid
  // UTF-8 and so cannot be written as JSON.
  static std::optional<Data> dataWithJSONObject(const nlohmann::json& object);
};

}  // namespace zarvo
