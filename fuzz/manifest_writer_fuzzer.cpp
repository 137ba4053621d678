// Fuzzes the manifest: the manifest object of a payload list, encoded by the JSON
// writer, read back by an independent parse of the bytes.
//
// Input: records separated by 0xFF bytes (which UTF-8 never holds). A record's first
// byte picks its payload's kind (modulo 3: file, text, link); the rest is the payload's
// string, any bytes at all. When every string is valid UTF-8 the encoding succeeds, is
// compact, and gives back exactly the strings, per array, in payload order, with
// "version" the integer 1; when any string is not, the encoding fails without throwing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "handoff/payload_manifest.h"
#include "platform/data.h"
#include "platform/json_serialization.h"
#include "shell/payload.h"
#include "testing/reference_checks.h"

namespace {

using zarvo::Payload;

constexpr char kSeparator = '\xFF';

void checkArray(const nlohmann::json& manifest, const char* name, const std::vector<std::string>& expected) {
  FUZZ_CHECK(manifest.contains(name));
  const nlohmann::json& array = manifest.at(name);
  FUZZ_CHECK(array.is_array());
  FUZZ_CHECK(array.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(array[i].is_string());
    FUZZ_CHECK(array[i].get_ref<const std::string&>() == expected[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);

  std::vector<Payload> payloads;
  std::vector<std::string> files, texts, urls;
  bool allValid = true;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find(kSeparator, start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view record = input.substr(start, end - start);
    start = end + 1;
    if (record.empty()) continue;
    std::string string(record.substr(1));
    allValid = allValid && zarvo::testing::referenceIsValidUTF8(string);
    switch (static_cast<unsigned char>(record[0]) % 3) {
      case 0:
        files.push_back(string);
        payloads.push_back(Payload::file(std::move(string)));
        break;
      case 1:
        texts.push_back(string);
        payloads.push_back(Payload::text(std::move(string)));
        break;
      case 2:
        urls.push_back(string);
        payloads.push_back(Payload::link(std::move(string)));
        break;
    }
  }

  std::optional<zarvo::Data> encoded;
  try {
    encoded = zarvo::NSJSONSerialization::dataWithJSONObject(zarvo::manifestObject(payloads));
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "the manifest's encoding threw: %s\n", exception.what());
    FUZZ_CHECK(!"the manifest's encoding threw");
  }
  if (!allValid) {
    FUZZ_CHECK(!encoded.has_value());
    return 0;
  }
  FUZZ_CHECK(encoded.has_value());
  const std::string_view json = encoded->contents().value_or("");
  FUZZ_CHECK(!zarvo::testing::firstNonCompactByte(json));
  FUZZ_CHECK(zarvo::testing::referenceIsValidUTF8(json));

  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(!"the manifest's bytes are not JSON");
  }
  FUZZ_CHECK(manifest.is_object());
  FUZZ_CHECK(manifest.size() == 4);
  FUZZ_CHECK(manifest.contains("version"));
  const nlohmann::json& version = manifest.at("version");
  FUZZ_CHECK(version.is_number_integer() && !version.is_number_float());
  FUZZ_CHECK(version.get<std::int64_t>() == zarvo::kManifestVersion);
  checkArray(manifest, "files", files);
  checkArray(manifest, "text", texts);
  checkArray(manifest, "urls", urls);
  return 0;
}
