// The compact JSON text of a nlohmann/json document, byte for byte what its `dump()`
// writes (no whitespace, members in the document's order, strict UTF-8, strings as
// json_escape.h writes them), in two passes: the exact size, which checks every string,
// and then the bytes, in pieces (piece_writer.h), so that the text of a large document
// never needs to be in memory whole. The same for a `JSONObject`, whose text is the one
// nlohmann/json writes for a document of the same members.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_object.h"
#include "io/piece_writer.h"

namespace zarvo {

// The bytes the text of `value` takes; none when a string in it (a member's name
// included) is not valid UTF-8, so that it has no text.
std::optional<std::uint64_t> jsonTextSize(const nlohmann::json& value);

// Writes the text of `value`, for which `jsonTextSize` gave a size. Stops early once
// `out` has failed.
void writeJSONText(const nlohmann::json& value, PieceWriter& out);

std::optional<std::uint64_t> jsonTextSize(const JSONObject& object);
void writeJSONText(const JSONObject& object, PieceWriter& out);

}  // namespace zarvo
