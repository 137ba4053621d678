// Fuzzes the reading of a browser's message with arbitrary bytes, as a web page could
// make the extension send.
//
// Whatever the bytes, shareRequestFrom returns (it never throws or crashes), and either
// refuses them with a message that is one non-empty line, or asks for a share that can
// name no local file: every option is --text=, --url= with an http or https link, or
// --data= of standard input, each one argument without a NUL and within the limit of
// one; standard input is given exactly when --data is asked for, and never empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "native_messaging_host/share_request.h"

namespace {

bool isWebLink(std::string_view link) {
  std::string scheme(link.substr(0, link.find(':')));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "http" || scheme == "https";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(bytes), size);

  std::optional<std::expected<zarvo::ShareRequest, zarvo::Error>> result;
  try {
    result = zarvo::shareRequestFrom(message);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "shareRequestFrom threw: %s\n", exception.what());
    FUZZ_CHECK(!"shareRequestFrom threw");
  } catch (...) {
    FUZZ_CHECK(!"shareRequestFrom threw");
  }

  FUZZ_CHECK(result.has_value());
  if (!*result) {
    FUZZ_CHECK((*result).error().isRefusal());
    const std::string said = (*result).error().message();
    FUZZ_CHECK(!said.empty());
    FUZZ_CHECK(said.find('\n') == std::string::npos);
    return 0;
  }
  const zarvo::ShareRequest& request = **result;
  FUZZ_CHECK(!request.options.empty());
  bool data = false;
  for (const std::string& option : request.options) {
    FUZZ_CHECK(option.find('\0') == std::string::npos);
    FUZZ_CHECK(option.size() < 128 * 1024);
    if (option.starts_with("--url=")) {
      FUZZ_CHECK(isWebLink(std::string_view(option).substr(6)));
    } else if (option.starts_with("--data=")) {
      FUZZ_CHECK(option.ends_with("=-"));
      FUZZ_CHECK(!data);
      data = true;
    } else {
      FUZZ_CHECK(option.starts_with("--text="));
    }
  }
  FUZZ_CHECK(request.input.has_value() == data);
  if (request.input) FUZZ_CHECK(!request.input->empty());
  return 0;
}
