#include "platform/json_serialization.h"

namespace zarvo {

std::optional<Data> NSJSONSerialization::dataWithJSONObject(const nlohmann::json& object) {
  try {
    // Strict: invalid UTF-8 fails the encoding instead of being replaced or dropped.
    return Data::fromString(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

}  // namespace zarvo
