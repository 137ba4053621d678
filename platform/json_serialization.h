// `NSJSONSerialization`: encodes a JSON object as the compact text nlohmann/json writes
// (json_text.h), checked and measured at once, written out only when it is needed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/json_object.h"
#include "platform/data.h"

namespace zarvo {

// The bytes the writer spends on `text` as one element of an array: its quotes, the
// comma before the next element, and every escape (a control character takes six
// bytes, a quote or a backslash two). Exact for valid UTF-8.
std::uint64_t encodedStringSize(std::string_view text);

class NSJSONSerialization {
 public:
  // The compact encoding (no whitespace, no byte order mark), or none when the object
  // holds a string that is not UTF-8, found in a first pass that measures the text. The
  // `Data` keeps the object and writes the text when asked: `writeToURL` a MiB at a time,
  // `contents` into one string of the exact size. An rvalue object is handed over.
  static std::optional<Data> dataWithJSONObject(nlohmann::json object);
  // The same for an object of ours, whose text is the one of the nlohmann/json document
  // of the same members.
  static std::optional<Data> dataWithJSONObject(JSONObject object);
};

}  // namespace zarvo
