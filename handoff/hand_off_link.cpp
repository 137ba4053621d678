#include "handoff/hand_off_link.h"

#include "platform/url_components.h"

namespace zarvo {

std::optional<URL> handOffLink(const std::string& manifestPath) {
  URLComponents components;
  components.scheme = "zarvo";
  components.host = "share";
  components.queryItems = std::vector<URLQueryItem>{{"manifest", manifestPath}};
  return components.url();
}

std::optional<std::string> manifestPathOfHandOffLink(std::string_view link) {
  std::optional<URL> url = URL::fromString(link);
  if (!url) return std::nullopt;
  URLComponents components = URLComponents::fromURL(*url);
  if (components.scheme != "zarvo" || components.host != "share" || !components.path.empty()) return std::nullopt;
  if (!components.queryItems || components.queryItems->size() != 1) return std::nullopt;
  const URLQueryItem& item = components.queryItems->front();
  if (item.name != "manifest") return std::nullopt;
  return item.value;
}

}  // namespace zarvo
