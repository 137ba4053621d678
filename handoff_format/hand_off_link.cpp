#include "handoff_format/hand_off_link.h"

#include "base/displayed.h"
#include "base/url_components.h"

namespace zarvo {
namespace {

// Parts of a link are shown in a refusal up to this many bytes.
constexpr std::size_t kLongestShownPart = 200;

bool equalsIgnoringASCIICase(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

std::string shown(std::string_view part) { return displayedAtMost(part, kLongestShownPart); }

// Why the query items are not exactly one "manifest" item, or none when they are.
std::optional<std::string> queryProblem(const std::vector<URLQueryItem>& items) {
  if (items.size() == 1) {
    if (items.front().name != "manifest")
      return "has the query item " + shown(items.front().name) + ", not \"manifest\"";
    return std::nullopt;
  }
  std::size_t manifests = 0;
  const URLQueryItem* other = nullptr;
  for (const URLQueryItem& item : items) {
    if (item.name == "manifest") {
      ++manifests;
    } else if (other == nullptr) {
      other = &item;
    }
  }
  if (manifests > 1) return "has " + std::to_string(manifests) + " \"manifest\" query items, not one";
  if (manifests == 1) return "has the query item " + shown(other->name) + " besides \"manifest\"";
  return "has " + std::to_string(items.size()) + " query items and no \"manifest\"";
}

}  // namespace

std::optional<URL> handOffLink(const std::string& manifestPath) {
  URLComponents components;
  components.scheme = "zarvo";
  components.host = "share";
  components.queryItems = std::vector<URLQueryItem>{{"manifest", manifestPath}};
  return components.url();
}

std::expected<std::string, Error> manifestPathOfHandOffLink(std::string_view link) {
  auto refuse = [link](std::string why) { return std::unexpected(Error("link " + shown(link), std::move(why))); };
  std::optional<URL> url = URL::fromString(link);
  if (!url) return refuse("is not a URL");
  URLComponents components = URLComponents::fromURL(*url);
  if (!components.scheme) return refuse("has no scheme");
  if (!equalsIgnoringASCIICase(*components.scheme, "zarvo")) {
    return refuse("has the scheme " + shown(*components.scheme) + ", not \"zarvo\"");
  }
  if (components.user || components.password) return refuse("carries a user name or password");
  if (!components.host) return refuse("has no host");
  if (!equalsIgnoringASCIICase(*components.host, "share")) {
    return refuse("has the host " + shown(*components.host) + ", not \"share\"");
  }
  if (components.port) return refuse("has a port");
  if (!components.path.empty()) return refuse("has the path " + shown(components.path) + "; a hand-off link has none");
  if (components.fragment) return refuse("has a fragment");
  if (!components.queryItems) return refuse("has no query");
  // What uriparser's items do not show: an empty item, and a NUL it would cut a value at.
  std::string_view query = *components.percentEncodedQuery;
  if (query.empty() || query.front() == '&' || query.back() == '&' || query.find("&&") != std::string_view::npos) {
    return refuse("has an empty query item");
  }
  if (query.find("%00") != std::string_view::npos) return refuse("has a query holding an encoded NUL byte");
  if (std::optional<std::string> problem = queryProblem(*components.queryItems)) return refuse(std::move(*problem));

  std::optional<std::string>& path = components.queryItems->front().value;
  if (!path) return refuse("has a \"manifest\" query item without a value");
  if (path->empty() || path->front() != '/') return refuse("has a manifest path that is not absolute: " + shown(*path));
  return std::move(*path);
}

}  // namespace zarvo
