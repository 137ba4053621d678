// Fuzzes the manifest reader with any bytes, as a receiver gets them from a file.
//
// Input: the file's bytes. The reader returns, never throws, and a refusal is one
// non-empty line. Its verdict is checked against a judge written here on nlohmann's
// document parser: a manifest is acceptable when it parses as one JSON object nested
// at most 32 deep, gives none of "version", "files", "text" and "urls" twice, has the
// unsigned integer 1 for "version" and arrays of strings for the other three, every
// "files" string absolute without NUL and every "urls" string a URL with a scheme.
// The reader accepts exactly what the judge accepts, and then gives the same strings
// in the same order; what it accepts, written again by the writer, reads back the same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "fuzz/fuzz_check.h"
#include "handoff_format/manifest.h"
#include "handoff_format/manifest_reader.h"
#include "platform/json_serialization.h"

namespace {

using nlohmann::json;

struct Judgement {
  bool acceptable = false;
  zarvo::ManifestContents contents;
};

std::optional<std::vector<std::string>> strings(const json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> values;
  for (const json& value : *found) {
    if (!value.is_string()) return std::nullopt;
    values.push_back(value.get<std::string>());
  }
  return values;
}

Judgement judge(std::string_view bytes) {
  std::size_t deepest = 0;
  bool repeated = false;
  std::map<std::string, int> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      deepest = std::max(deepest, static_cast<std::size_t>(depth) + 1);
    }
    if (event == json::parse_event_t::key && depth == 1) {
      const std::string& name = parsed.get_ref<const std::string&>();
      if ((name == "version" || name == "files" || name == "text" || name == "urls") && seen[name]++ > 0)
        repeated = true;
    }
    return true;
  };
  Judgement judgement;
  // nlohmann's parser takes a NUL byte for the end of the input; JSON has none outside a
  // string, and inside one only escaped.
  if (bytes.find('\0') != std::string_view::npos) return judgement;
  json document = json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object() || deepest > zarvo::kDeepestManifestNesting || repeated) {
    return judgement;
  }
  auto version = document.find("version");
  if (version == document.end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != std::uint64_t{zarvo::kManifestVersion})
    return judgement;
  std::optional<std::vector<std::string>> files = strings(document, "files"), texts = strings(document, "text"),
                                          urls = strings(document, "urls");
  if (!files || !texts || !urls) return judgement;
  for (const std::string& file : *files) {
    if (file.empty() || file.front() != '/' || file.find('\0') != std::string::npos) return judgement;
  }
  for (const std::string& url : *urls) {
    std::optional<zarvo::URL> parsed = zarvo::URL::fromString(url);
    if (!parsed || !parsed->scheme()) return judgement;
  }
  judgement.acceptable = true;
  judgement.contents = {std::move(*files), std::move(*texts), std::move(*urls)};
  return judgement;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::expected<zarvo::ManifestContents, zarvo::Error> read = zarvo::parseManifest(bytes);
  Judgement judgement = judge(bytes);
  FUZZ_CHECK(read.has_value() == judgement.acceptable);
  if (!read) {
    const std::string message = read.error().message();
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(*read == judgement.contents);
  const std::optional<zarvo::Data> written =
      zarvo::NSJSONSerialization::dataWithJSONObject(zarvo::manifestObject(*read));
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(zarvo::parseManifest(written->contents().value_or("")) == *read);
  return 0;
}
