#include "platform/json_serialization.h"

namespace zarvo {

std::uint64_t encodedStringSize(std::string_view text) {
  std::uint64_t size = 3;  // "" and ,
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else if (byte < 0x20) {
      size += 6;  // \u00XX
    } else {
      size += 1;
    }
  }
  return size;
}

std::optional<Data> NSJSONSerialization::dataWithJSONObject(const nlohmann::json& object) {
  try {
    // Strict: invalid UTF-8 fails the encoding instead of being replaced or dropped.
    return Data::fromString(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

}  // namespace zarvo
