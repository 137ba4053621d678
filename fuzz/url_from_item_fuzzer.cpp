// Fuzzes urlFromItem with string and byte-buffer items.
//
// Input: the first byte picks the kind of item (even: a string, odd: a byte buffer);
// the remaining bytes are the item's text. Whatever the bytes, a URL comes out only for
// non-empty, valid UTF-8 text that is an RFC 3986 URI reference as a whole, it keeps
// that text as its string, and parsing its string again gives the same URL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "collection/item_conversion.h"
#include "fuzz/fuzz_check.h"
#include "platform/data.h"
#include "testing/reference_checks.h"

namespace {

using zarvo::Data;
using zarvo::LoadedItem;
using zarvo::URL;

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isSchemeName(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme[0])) return false;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Only the characters that RFC 3986 lets a URI reference hold, and "%" only as the
// start of a percent-encoded byte.
bool holdsOnlyURICharacters(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isAlpha(c) && !isDigit(c) && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void checkURL(const URL& url, std::string_view text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(zarvo::testing::referenceIsValidUTF8(text));
  FUZZ_CHECK(holdsOnlyURICharacters(text));
  FUZZ_CHECK(url.absoluteString() == text);

  // The scheme, when there is one, is what stands before the first ":".
  if (url.scheme()) {
    FUZZ_CHECK(isSchemeName(*url.scheme()));
    FUZZ_CHECK(text.substr(0, url.scheme()->size() + 1) == *url.scheme() + ":");
  }
  FUZZ_CHECK(url.isFileURL() == (url.scheme() && equalsIgnoringASCIICase(*url.scheme(), "file")));

  std::optional<URL> again = URL::fromString(url.absoluteString());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->absoluteString() == url.absoluteString());
  FUZZ_CHECK(again->scheme() == url.scheme());
  FUZZ_CHECK(again->path() == url.path());
  FUZZ_CHECK(again->isFileURL() == url.isFileURL());

  // A URL item comes back as it is.
  std::optional<URL> same = zarvo::urlFromItem(LoadedItem(url));
  FUZZ_CHECK(same.has_value() && *same == url && same->path() == url.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const bool asData = (bytes[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);

  const std::optional<URL> fromString = zarvo::urlFromItem(LoadedItem(text));
  const std::optional<URL> fromData = zarvo::urlFromItem(LoadedItem(Data::copyOf(text)));
  const std::optional<URL>& url = asData ? fromData : fromString;
  if (url) checkURL(*url, text);

  // The bytes of a URL's data representation are its string: for valid UTF-8 both
  // kinds of item give the same answer.
  if (zarvo::testing::referenceIsValidUTF8(text)) {
    FUZZ_CHECK(fromString.has_value() == fromData.has_value());
    if (fromString) FUZZ_CHECK(*fromString == *fromData && fromString->path() == fromData->path());
  } else {
    FUZZ_CHECK(!fromData.has_value());
  }

  // No item, an attributed string and an item of another kind never give a URL.
  FUZZ_CHECK(!zarvo::urlFromItem(std::nullopt).has_value());
  FUZZ_CHECK(!zarvo::urlFromItem(LoadedItem(zarvo::NSAttributedString(text))).has_value());
  FUZZ_CHECK(!zarvo::urlFromItem(LoadedItem(zarvo::OtherItem{text})).has_value());
  return 0;
}
