#include "platform/url_components.h"

#include <uriparser/Uri.h>

#include <string_view>

namespace zarvo {
namespace {

struct ParsedUri {
  UriUriA uri{};
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

std::optional<std::string> textOf(const UriTextRangeA& range) {
  if (range.first == nullptr) return std::nullopt;
  return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

}  // namespace

std::optional<URL> URLComponents::url() const {
  std::string string;
  if (scheme) string += *scheme + ":";
  if (host) {
    string += "//";
    if (user) {
      string += percentEncodeKeepingSlashes(*user);
      if (password) string += ":" + percentEncodeKeepingSlashes(*password);
      string += "@";
    }
    string += percentEncodeKeepingSlashes(*host);
    if (port) string += ":" + *port;
  }
  string += percentEncodeKeepingSlashes(path);
  if (queryItems) {
    string += '?';
    bool first = true;
    for (const URLQueryItem& item : *queryItems) {
      if (!first) string += '&';
      first = false;
      string += percentEncodeKeepingSlashes(item.name);
      if (item.value) string += "=" + percentEncodeKeepingSlashes(*item.value);
    }
  }
  if (fragment) string += "#" + percentEncodeKeepingSlashes(*fragment);
  return URL::fromString(string);
}

URLComponents URLComponents::fromURL(const URL& url) {
  URLComponents components;
  components.scheme = url.scheme();
  components.path = url.path();
  const std::string& string = url.absoluteString();
  ParsedUri parsed;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriExA(&parsed.uri, string.data(), string.data() + string.size(), &errorPosition) !=
      URI_SUCCESS) {
    return components;
  }
  if (std::optional<std::string> userInfo = textOf(parsed.uri.userInfo)) {
    std::size_t colon = userInfo->find(':');
    components.user = percentDecode(std::string_view(*userInfo).substr(0, colon));
    if (colon != std::string::npos) components.password = percentDecode(std::string_view(*userInfo).substr(colon + 1));
  }
  if (auto host = textOf(parsed.uri.hostText)) components.host = percentDecode(*host);
  components.port = textOf(parsed.uri.portText);
  if (auto fragment = textOf(parsed.uri.fragment)) components.fragment = percentDecode(*fragment);
  std::optional<std::string> query = textOf(parsed.uri.query);
  if (!query) return components;
  // Split at every "&", then each item at its first "=", and decode both halves.
  components.queryItems.emplace();
  std::string_view rest = *query;
  while (true) {
    std::size_t ampersand = rest.find('&');
    std::string_view item = rest.substr(0, ampersand);
    std::size_t equals = item.find('=');
    URLQueryItem decoded{percentDecode(item.substr(0, equals)), std::nullopt};
    if (equals != std::string_view::npos) decoded.value = percentDecode(item.substr(equals + 1));
    components.queryItems->push_back(std::move(decoded));
    if (ampersand == std::string_view::npos) break;
    rest.remove_prefix(ampersand + 1);
  }
  return components;
}

}  // namespace zarvo
