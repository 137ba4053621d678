// Fuzzes textFromItem with string, attributed-string and byte-buffer items.
//
// Input: the first byte picks the kind of item (modulo 3: a string, an attributed
// string, a byte buffer); the remaining bytes are its content. Strings of either kind
// come back unchanged, whatever bytes they hold; a byte buffer gives text exactly when
// it is valid UTF-8, and then exactly its bytes. The UTF-8 check itself is compared
// against a second, independently written one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "collection/item_conversion.h"
#include "fuzz/fuzz_check.h"
#include "platform/data.h"
#include "testing/reference_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string content(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const bool valid = zarvo::isValidUTF8(content);
  FUZZ_CHECK(valid == zarvo::testing::referenceIsValidUTF8(content));

  std::optional<std::string> text;
  switch (bytes[0] % 3) {
    case 0:
      text = zarvo::textFromItem(zarvo::LoadedItem(content));
      FUZZ_CHECK(text.has_value() && *text == content);
      break;
    case 1:
      text = zarvo::textFromItem(zarvo::LoadedItem(zarvo::NSAttributedString(content)));
      FUZZ_CHECK(text.has_value() && *text == content);
      break;
    case 2:
      text = zarvo::textFromItem(zarvo::LoadedItem(zarvo::Data::copyOf(content)));
      FUZZ_CHECK(text.has_value() == valid);
      if (text) FUZZ_CHECK(*text == content);
      break;
  }

  // A URL item is no text, whatever its string; neither is another kind or no item.
  if (std::optional<zarvo::URL> url = zarvo::URL::fromString(content)) {
    FUZZ_CHECK(!zarvo::textFromItem(zarvo::LoadedItem(*url)).has_value());
  }
  FUZZ_CHECK(!zarvo::textFromItem(zarvo::LoadedItem(zarvo::OtherItem{content})).has_value());
  FUZZ_CHECK(!zarvo::textFromItem(std::nullopt).has_value());
  return 0;
}
