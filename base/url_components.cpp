#include "base/url_components.h"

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
  if (uriParseSingleUriExA(&parsed.uri, string.data(), string.data() + string.size(), &errorPosition) != URI_SUCCESS) {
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
  components.percentEncodedQuery = textOf(parsed.uri.query);
  if (!components.percentEncodedQuery) return components;
  components.queryItems.emplace();
  UriQueryListA* items = nullptr;
  int count = 0;
  const std::string& query = *components.percentEncodedQuery;
  if (uriDissectQueryMallocExA(&items, &count, query.data(), query.data() + query.size(), /*plusToSpace=*/URI_FALSE,
                               URI_BR_DONT_TOUCH) != URI_SUCCESS) {
    return components;
  }
  for (const UriQueryListA* item = items; item != nullptr; item = item->next) {
    URLQueryItem decoded{item->key != nullptr ? item->key : "", std::nullopt};
    if (item->value != nullptr) decoded.value = item->value;
    components.queryItems->push_back(std::move(decoded));
  }
  uriFreeQueryListA(items);
  return components;
}

}  // namespace zarvo
