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

}  // namespace zarvo
