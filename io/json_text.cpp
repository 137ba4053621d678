/*
 * Measures a compact JSON text and then writes it, for two kinds of document that share the string
 * and object helpers. The size functions walk a value and give up at the first string that has no
 * size; the write functions walk it in the same order, adding the same quotes, commas and
 * brackets. A caller sizes first and writes only what got a size, since the write pass reports no
 * bad string itself. Any change to one walk needs the same change in the other, or the bytes
 * written no longer match the size.
 */
#include "io/json_text.h"

#include <charconv>
#include <string>

#include "io/json_escape.h"

namespace zarvo {
namespace {

// A whole number in decimal, as nlohmann/json writes one. At most 20 bytes.
struct Decimal {
  // The longest value, -9223372036854775808, has 19 digits and a sign, so to_chars always has room
  // and its error code can go unread. No terminating zero is stored.
  char digits[20];
  std::size_t size;
  explicit Decimal(std::int64_t number) : size(std::to_chars(digits, digits + sizeof digits, number).ptr - digits) {}
  // The view points into this object, so it must not outlive it; a temporary Decimal lasts until
  // the end of the call it is passed to.
  std::string_view text() const { return {digits, size}; }
};

// What separates `count` members or elements, and the brackets around them.
std::uint64_t punctuation(std::size_t count) { return 2 + (count == 0 ? 0 : count - 1); }

// A number always has a size. For the list ["a","b"] the brackets and comma give 3 and each quoted
// string 3, so 9 in all.
std::optional<std::uint64_t> memberSize(const JSONObject::Member& member) {
  if (const std::int64_t* number = std::get_if<std::int64_t>(&member)) return Decimal(*number).size;
  const std::vector<std::string>& strings = std::get<std::vector<std::string>>(member);
  std::uint64_t size = punctuation(strings.size());
  for (const std::string& string : strings) {
    std::optional<std::uint64_t> stringSize = jsonStringSize(string);
    if (!stringSize) return std::nullopt;
    size += *stringSize;
  }
  return size;
}

void writeMember(const JSONObject::Member& member, PieceWriter& out) {
  if (const std::int64_t* number = std::get_if<std::int64_t>(&member)) {
    out.append(Decimal(*number).text());
    return;
  }
  out.append('[');
  bool first = true;
  for (const std::string& string : std::get<std::vector<std::string>>(member)) {
    // Ends a long list early once the writer has failed; the missing bracket does not matter, as
    // later bytes would be dropped anyway.
    if (out.failed()) return;
    if (!first) out.append(',');
    first = false;
    writeJSONString(string, out);
  }
  out.append(']');
}

// Writes the members in their order, `{"name":value,...}`, each value by `writeValue`.
template <typename Members, typename WriteValue>
void writeObject(const Members& members, PieceWriter& out, WriteValue writeValue) {
  out.append('{');
  bool first = true;
  for (const auto& [name, member] : members) {
    if (out.failed()) return;
    if (!first) out.append(',');
    first = false;
    writeJSONString(name, out);
    out.append(':');
    writeValue(member);
  }
  out.append('}');
}

}  // namespace

std::optional<std::uint64_t> jsonTextSize(const JSONObject& object) {
  std::uint64_t size = punctuation(object.members().size());
  for (const auto& [name, member] : object.members()) {
    std::optional<std::uint64_t> nameSize = jsonStringSize(name);
    // A name without a size leaves the value unmeasured, so the one test below covers both
    // failures. For {"a":1} the sum is 2 + 3 + 1 + 1 = 7.
    std::optional<std::uint64_t> valueSize = nameSize ? memberSize(member) : std::nullopt;
    if (!valueSize) return std::nullopt;
    size += *nameSize + 1 + *valueSize;  // name:value
  }
  return size;
}

void writeJSONText(const JSONObject& object, PieceWriter& out) {
  writeObject(object.members(), out, [&out](const JSONObject::Member& member) { writeMember(member, out); });
}

std::optional<std::uint64_t> jsonTextSize(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return jsonStringSize(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      // Zero elements are a case of their own because size() - 1 would wrap around.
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
        std::optional<std::uint64_t> memberSize = nameSize ? jsonTextSize(member) : std::nullopt;
        if (!memberSize) return std::nullopt;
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
  // Checked on entry to each nested value, so after a failure the remaining elements return at
  // once without being walked.
  if (out.failed()) return;
  switch (value.type()) {
    case nlohmann::json::value_t::string: writeJSONString(value.get_ref<const std::string&>(), out); return;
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
    case nlohmann::json::value_t::object:
      writeObject(value.get_ref<const nlohmann::json::object_t&>(), out,
                  [&out](const nlohmann::json& member) { writeJSONText(member, out); });
      return;
    default: out.append(value.dump()); return;
  }
}

}  // namespace zarvo
