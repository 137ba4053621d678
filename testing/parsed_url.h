// `parsedURL`: a URL that a test writes as a literal (in a table of cases, say), parsed.
// A literal that does not parse fails the test that wrote it, rather than being
// dereferenced. Header-only, on GoogleTest and the platform alone.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/url.h"

namespace zarvo::testing {

// `text` parsed; when it does not parse, the test fails and the URL is "file:///" (so
// that the case runs on, already failed).
inline URL parsedURL(std::string_view text) {
  std::optional<URL> url = URL::fromString(text);
  if (!url) {
    ADD_FAILURE() << "\"" << text << "\" does not parse as a URL";
    return URL::fileURLWithPath("/");
  }
  return *url;
}

}  // namespace zarvo::testing
