#include "host/local_file_url.h"

#include <algorithm>
#include <cctype>

#include "base/displayed.h"
#include "base/url_components.h"

namespace zarvo {

std::optional<std::string> whyNotAFileOfThisMachine(const URL& url) {
  URLComponents parts = URLComponents::fromURL(url);
  auto isLocalhost = [](const std::string& host) {
    return std::ranges::equal(host, std::string_view("localhost"),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (parts.user || parts.port) return "that names a user or a port, as only another machine's can";
  if (parts.host && !parts.host->empty() && !isLocalhost(*parts.host)) {
    return "that names another machine (" + displayed(*parts.host) + ")";
  }
  return std::nullopt;
}

}  // namespace zarvo
