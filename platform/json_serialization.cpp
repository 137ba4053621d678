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

namespace {

// About what the compact encoding of `value` takes: every string with its quotes and a
// separator, and a little for escapes. Reserved up front, so that a document of one
// large text is written into one buffer instead of a string that doubles, which would
// hold the old and the new buffer at once.
std::size_t encodedSizeHint(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      std::size_t size = value.get_ref<const std::string&>().size();
      return size + size / 64 + 3;
    }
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
  encoded.reserve(encodedSizeHint(object));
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
