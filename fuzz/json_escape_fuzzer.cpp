// Fuzzes the JSON string writer against nlohmann/json's own, on any bytes at all.
//
// The input is one string. nlohmann's compact writer (strict about UTF-8) either
// refuses it or writes it; the size pass must refuse exactly the strings nlohmann
// refuses and otherwise give the size of its text, and the writer must write that text
// byte for byte, with both scanners, into one window of the exact size and into pieces
// of a window as small as the input's first byte picks. A document holding the string
// as a value and as a member's name must encode to nlohmann's dump of it, or not at all.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "io/json_escape.h"
#include "io/piece_writer.h"
#include "platform/data.h"
#include "platform/json_serialization.h"

namespace {

using zarvo::Error;
using zarvo::PieceWriter;
using zarvo::StringScanner;

std::optional<std::string> nlohmannDump(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

void checkString(const std::string& text, std::size_t window, StringScanner scanner) {
  const std::optional<std::string> expected = nlohmannDump(nlohmann::json(text));
  const std::optional<std::uint64_t> size = zarvo::jsonStringSize(text, scanner);
  FUZZ_CHECK(size.has_value() == expected.has_value());
  if (!expected) return;
  FUZZ_CHECK(*size == expected->size());
  FUZZ_CHECK(zarvo::jsonStringSizeUnchecked(text, scanner) == expected->size());

  std::string whole(expected->size(), '\0');
  PieceWriter exact({whole.data(), whole.size()});
  zarvo::writeJSONString(text, exact, scanner);
  FUZZ_CHECK(exact.finish().value_or(0) == expected->size());
  FUZZ_CHECK(whole == *expected);

  std::string buffer(window, '\0');
  std::string pieces;
  PieceWriter small({buffer.data(), buffer.size()}, [&](std::string_view piece) -> std::expected<void, Error> {
    FUZZ_CHECK(piece.size() == window || pieces.size() + piece.size() == expected->size());
    pieces += piece;
    return {};
  });
  zarvo::writeJSONString(text, small, scanner);
  FUZZ_CHECK(small.finish().value_or(0) == expected->size());
  FUZZ_CHECK(pieces == *expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::size_t window = size == 0 ? 1 : bytes[0] % 64 + 1;
  checkString(text, window, StringScanner::native);
  checkString(text, window, StringScanner::portable);

  const nlohmann::json document = {{"a", nlohmann::json::array({text, 1, nullptr})}, {text, true}};
  const std::optional<std::string> expected = nlohmannDump(document);
  const std::optional<zarvo::Data> encoded = zarvo::NSJSONSerialization::dataWithJSONObject(document);
  FUZZ_CHECK(encoded.has_value() == expected.has_value());
  if (encoded) FUZZ_CHECK(encoded->contents() == *expected);
  return 0;
}
