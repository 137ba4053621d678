// `NSJSONSerialization`: encodes a JSON object as the compact text nlohmann/json writes
// (json_text.h), checked and measured at once, written out only when it is needed.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/data.h"
#include "base/json_object.h"

namespace zarvo {

// The bytes the writer spends on `text` as one element of an array: its quotes, the
// comma before the next element, and every escape (a control character takes six
// bytes, a quote or a backslash two). Exact for valid UTF-8.
std::uint64_t encodedStringSize(std::string_view text);

class NSJSONSerialization {
 public:
  // The compact encoding (no whitespace between tokens, no byte order mark, nothing
  // after the closing brace), or none when the object holds a string that is not valid
  // UTF-8 and so cannot be written as JSON. That is decided here, in a pass that checks
  // every string and measures the text; the returned `Data` keeps the object and
  // writes its text when asked: `writeToURL` a MiB at a time, never holding it whole,
  // and `contents` into one string of the exact size. Pass the object as an rvalue to
  // hand it over; an lvalue is copied.
  static std::optional<Data> dataWithJSONObject(nlohmann::json object);
  // The same for an object of ours, whose text is the one of the nlohmann/json document
  // of the same members.
  static std::optional<Data> dataWithJSONObject(JSONObject object);
};

}  // namespace zarvo
