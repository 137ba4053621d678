// Fuzzes the scenario reader with arbitrary text.
//
// Whatever the text, parseScenario returns (it never throws or crashes), and it returns
// either a scenario whose numbers lie in their documented ranges or an error whose
// message is one non-empty line. A NUL byte can stand nowhere in JSON text, so text
// that holds one is always an error, wherever the NUL stands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "host/scenario.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);

  std::optional<std::expected<zarvo::Scenario, zarvo::Error>> result;
  try {
    result = zarvo::parseScenario(text);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "parseScenario threw: %s\n", exception.what());
    FUZZ_CHECK(!"parseScenario threw");
  } catch (...) {
    FUZZ_CHECK(!"parseScenario threw");
  }

  FUZZ_CHECK(result.has_value());
  if (!*result) {
    const std::string message = result->error().message();
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    FUZZ_CHECK(message.find('\r') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const zarvo::Scenario& scenario = **result;
  FUZZ_CHECK(scenario.host.appearances >= 0 && scenario.host.appearances <= 1000);
  if (scenario.host.inputItems) {
    for (const zarvo::ItemScript& item : *scenario.host.inputItems) {
      if (!item.attachments) continue;
      FUZZ_CHECK(!item.foreign);
      for (const zarvo::ProviderScript& provider : *item.attachments) {
        FUZZ_CHECK(provider.delay.count() >= 0 && provider.delay.count() <= 86'400'000);
      }
    }
  }
  return 0;
}
