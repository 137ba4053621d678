// `URLComponents`: builds a URL from its scheme, host and query items, and takes a URL
// apart into them again.
//
// Query values are percent-encoded so that a receiver that splits the query at "&" and
// at the first "=" of each item, then percent-decodes, gets the exact value back: every
// byte outside the unreserved set is encoded ("%", "&", "=", "+", "#", "?", spaces and
// non-ASCII among them), except "/", which a query may hold and which is never encoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

namespace zarvo {

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

class URLComponents {
 public:
  URLComponents() = default;

  // Takes `url` apart: its scheme, user information, host, port, path, query items and
  // fragment, each none when the URL has no such part. The decoder beside the builder,
  // for receivers and tests. The query items are uriparser's: split at every "&" and at
  // each item's first "=", percent-decoded ("+" stays "+"); uriparser leaves out empty
  // items (of "a=1&" or "&a=1") and cuts a value at an encoded NUL, so a reader that
  // must refuse those looks at `percentEncodedQuery`, the query as written.
  static URLComponents fromURL(const URL& url);

  std::optional<std::string> scheme;
  // The user information before the host's "@", split at its first ":"; decoded.
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // Decoded.
  // The digits after the host's ":", as written; empty (not none) for a ":" alone.
  std::optional<std::string> port;
  std::string path;  // Decoded; the builder writes it as it is, and it must be empty or begin with "/".
  std::optional<std::vector<URLQueryItem>> queryItems;
  // The query as the URL holds it, undecoded; read by `fromURL`, ignored by `url`.
  std::optional<std::string> percentEncodedQuery;
  std::optional<std::string> fragment;  // Decoded; empty (not none) for a "#" alone.

  // The composed URL, or none when the parts do not form one.
  std::optional<URL> url() const;
};

}  // namespace zarvo
