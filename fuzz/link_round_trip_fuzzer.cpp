// Fuzzes the hand-off link with arbitrary manifest paths.
//
// Input: the path's bytes (a "/" is put in front when missing; inputs holding a NUL
// byte are skipped, since no path holds one). The link must read
// "zarvo://share?manifest=" followed by the encoded path, take apart into scheme
// "zarvo", host "share", no path and one query item "manifest" with the exact path, and
// give the path back to a receiver that splits the query by hand and percent-decodes it
// with a decoder written here, independent of the platform's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/url_components.h"
#include "fuzz/fuzz_check.h"
#include "handoff_format/hand_off_link.h"
#include "testing/reference_checks.h"

namespace {

constexpr std::string_view kPrefix = "zarvo://share?manifest=";

// What an encoded query value may hold: characters that RFC 3986 allows in a query,
// less "&" and "#" (which would end the item or the query), and "%" only as part of an
// encoded byte (checked by the strict decoder). No space, no control character and no
// byte past ASCII ever stands raw in the link.
bool isAllowedRawInValue(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kAllowed = "-._~!$'()*+,;=:@/?%";
  return kAllowed.find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string path(reinterpret_cast<const char*>(bytes), size);
  if (path.find('\0') != std::string::npos) return 0;
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');

  std::optional<zarvo::URL> link = zarvo::handOffLink(path);
  FUZZ_CHECK(link.has_value());
  const std::string& string = link->absoluteString();

  // The written form, checked by hand.
  FUZZ_CHECK(string.starts_with(kPrefix));
  const std::string_view value = std::string_view(string).substr(kPrefix.size());
  for (char c : value) FUZZ_CHECK(isAllowedRawInValue(c));
  FUZZ_CHECK(value.find('&') == std::string_view::npos);
  FUZZ_CHECK(value.find('#') == std::string_view::npos);
  // "/" is allowed in a query and stays as it is: as many slashes as in the path.
  FUZZ_CHECK(std::count(value.begin(), value.end(), '/') == std::count(path.begin(), path.end(), '/'));

  // A receiver that splits the query at "&" and the first "=" and decodes the value.
  const std::size_t question = string.find('?');
  FUZZ_CHECK(question != std::string::npos);
  const std::string_view query = std::string_view(string).substr(question + 1);
  FUZZ_CHECK(query.find('&') == std::string_view::npos);
  const std::size_t equals = query.find('=');
  FUZZ_CHECK(equals != std::string_view::npos);
  FUZZ_CHECK(query.substr(0, equals) == "manifest");
  std::optional<std::string> decoded = zarvo::testing::strictPercentDecode(query.substr(equals + 1));
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == path);

  // The same link taken apart by the platform's own decoder.
  FUZZ_CHECK(link->scheme() == std::optional<std::string>("zarvo"));
  FUZZ_CHECK(link->path().empty());
  FUZZ_CHECK(!link->isFileURL());
  zarvo::URLComponents components = zarvo::URLComponents::fromURL(*link);
  FUZZ_CHECK(components.scheme == std::optional<std::string>("zarvo"));
  FUZZ_CHECK(components.host == std::optional<std::string>("share"));
  FUZZ_CHECK(components.path.empty());
  FUZZ_CHECK(components.queryItems.has_value());
  FUZZ_CHECK(components.queryItems->size() == 1);
  const zarvo::URLQueryItem& item = components.queryItems->front();
  FUZZ_CHECK(item.name == "manifest");
  FUZZ_CHECK(item.value == std::optional<std::string>(path));

  // The link parses again to itself.
  std::optional<zarvo::URL> again = zarvo::URL::fromString(string);
  FUZZ_CHECK(again.has_value() && *again == *link && again->path().empty());
  return 0;
}
