/*
 * Measures the compact JSON text of a value, and writes that same text out in pieces. Both
 * functions walk the value recursively through the same cases, so a change to what one counts or
 * emits needs the same change in the other. Only the measuring pass reports a string that has no
 * size; the writing pass returns nothing and leaves failure to `out`.
 */
#include "platform/json_text.h"

#include <string>

#include "platform/json_escape.h"

namespace zarvo {

std::optional<std::uint64_t> jsonTextSize(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return jsonStringSize(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      // The test for empty keeps `size() - 1` from wrapping around at zero. [1,2,3] takes 2 + 2
      // here and 3 for its elements, 7 in all.
      std::uint64_t size = 2 + (value.empty() ? 0 : value.size() - 1);  // [], and a comma between elements
      for (const nlohmann::json& element : value) {
        std::optional<std::uint64_t> elementSize = jsonTextSize(element);
        if (!elementSize) return std::nullopt;
        size += *elementSize;
      }
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::uint64_t size = 2 + (value.empty() ? 0 : value.size() - 1);  // {}, and a comma between members
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        std::optional<std::uint64_t> nameSize = jsonStringSize(name);
        // A name without a size skips its member, so the one check below covers both.
        std::optional<std::uint64_t> memberSize = nameSize ? jsonTextSize(member) : std::nullopt;
        if (!memberSize) return std::nullopt;
        // {"a":1,"b":[]} takes 3 for its braces and comma, then 3 + 1 + 1 and 3 + 1 + 2: 14.
        size += *nameSize + 1 + *memberSize;  // name:value
      }
      return size;
    }
    default:
      // Numbers, booleans, null and binary values hold no string: nlohmann writes them.
      return value.dump().size();
  }
}

void writeJSONText(const nlohmann::json& value, PieceWriter& out) {
  // Checked on entry to every nested value, so after a failure the walk descends no further.
  if (out.failed()) return;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      writeJSONString(value.get_ref<const std::string&>(), out);
      return;
    case nlohmann::json::value_t::array: {
      out.append('[');
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out.append(',');
        first = false;
        writeJSONText(element, out);
      }
      out.append(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.append('{');
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.append(',');
        first = false;
        writeJSONString(name, out);
        out.append(':');
        writeJSONText(member, out);
      }
      out.append('}');
      return;
    }
    default:
      out.append(value.dump());
      return;
  }
}

}  // namespace zarvo
