// Fuzzes the hand-off link's reader with any text, as a handler of zarvo: links gets it.
//
// Input: the link's bytes. The reader returns, never throws. A refusal is one
// non-empty line that starts with "link ". An accepted link holds no "#", its query
// (after the first "?") holds no "&" and splits at its first "=" into a name and a
// value that a strict decoder written here decodes to "manifest" and to exactly the
// path returned; that path is absolute and holds no NUL; its scheme and host, read
// here, are "zarvo" and "share" in some case; and the builder's link for the path is
// read back to the same path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "handoff_format/hand_off_link.h"
#include "testing/reference_checks.h"

namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string link(reinterpret_cast<const char*>(bytes), size);
  std::expected<std::string, zarvo::Error> path = zarvo::manifestPathOfHandOffLink(link);
  if (!path) {
    const std::string message = path.error().message();
    FUZZ_CHECK(message.starts_with("link "));
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    FUZZ_CHECK(message.find('\r') == std::string::npos);
    return 0;
  }

  FUZZ_CHECK(!path->empty() && path->front() == '/');
  FUZZ_CHECK(path->find('\0') == std::string::npos);
  FUZZ_CHECK(link.find('#') == std::string::npos);
  const std::size_t question = link.find('?');
  FUZZ_CHECK(question != std::string::npos);
  const std::string_view query = std::string_view(link).substr(question + 1);
  FUZZ_CHECK(query.find('&') == std::string_view::npos);
  const std::size_t equals = query.find('=');
  FUZZ_CHECK(equals != std::string_view::npos);
  FUZZ_CHECK(zarvo::testing::strictPercentDecode(query.substr(0, equals)) == std::optional<std::string>("manifest"));
  FUZZ_CHECK(zarvo::testing::strictPercentDecode(query.substr(equals + 1)) == std::optional<std::string>(*path));

  // "zarvo://" then the host up to the "?": no user, port or path.
  const std::string head = lowerCase(std::string_view(link).substr(0, question));
  FUZZ_CHECK(head.starts_with("zarvo://"));
  const std::optional<std::string> host = zarvo::testing::strictPercentDecode(std::string_view(head).substr(8));
  FUZZ_CHECK(host.has_value() && lowerCase(*host) == "share");

  std::optional<zarvo::URL> rebuilt = zarvo::handOffLink(*path);
  FUZZ_CHECK(rebuilt.has_value());
  FUZZ_CHECK(zarvo::manifestPathOfHandOffLink(rebuilt->absoluteString()) == *path);
  return 0;
}
