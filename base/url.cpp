#include "base/url.h"

#include <uriparser/Uri.h>

#include <memory>
#include <utility>

namespace zarvo {
namespace {

// Frees uriparser's parse tree when the scope ends.
struct ParsedUri {
  UriUriA uri{};
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

std::string_view textOf(const UriTextRangeA& range) {
  if (range.first == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// The path component exactly as written in `uri`: uriparser keeps the segments but
// not the slash that opens an absolute path or follows an authority.
std::string rawPath(const UriUriA& uri) {
  std::string path;
  bool hasAuthority = uri.hostText.first != nullptr;
  if (uri.absolutePath == URI_TRUE || (hasAuthority && uri.pathHead != nullptr)) path = "/";
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    path += textOf(segment->text);
    if (segment->next != nullptr) path += '/';
  }
  return path;
}

}  // namespace

std::optional<URL> URL::fromString(std::string_view string) {
  if (string.empty()) return std::nullopt;
  ParsedUri parsed;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriExA(&parsed.uri, string.data(), string.data() + string.size(), &errorPosition) != URI_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> scheme;
  if (parsed.uri.scheme.first != nullptr) scheme = std::string(textOf(parsed.uri.scheme));
  std::string path = percentDecode(rawPath(parsed.uri));
  return URL(std::string(string), std::move(scheme), std::move(path));
}

URL URL::fileURLWithPath(std::string_view path) {
  std::string string = "file://" + percentEncodeKeepingSlashes(path);
  return URL(std::move(string), "file", std::string(path));
}

bool URL::isFileURL() const {
  if (!scheme_ || scheme_->size() != 4) return false;
  static constexpr std::string_view kFile = "file";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*scheme_)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFile[i]) return false;
  }
  return true;
}

URL URL::appendingPathComponent(std::string_view component) const {
  std::string encoded = percentEncodeKeepingSlashes(component);
  // A "/" inside the component is encoded too: it is one segment, never two.
  std::string segment;
  for (char c : encoded) {
    if (c == '/') {
      segment += "%2F";
    } else {
      segment += c;
    }
  }
  std::string string = string_;
  std::string path = path_;
  if (path.empty() || path.back() != '/') {
    string += '/';
    path += '/';
  }
  string += segment;
  path += component;
  return URL(std::move(string), scheme_, std::move(path));
}

std::string percentEncodeKeepingSlashes(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  std::size_t start = 0;
  // uriparser escapes everything outside the unreserved set, "/" included, so each
  // piece between slashes is escaped on its own and the slashes are put back.
  auto buffer = std::make_unique<char[]>(text.size() * 6 + 1);
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    const char* end = uriEscapeExA(piece.data(), piece.data() + piece.size(), buffer.get(), URI_FALSE, URI_FALSE);
    encoded.append(buffer.get(), static_cast<std::size_t>(end - buffer.get()));
    if (slash == std::string_view::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return encoded;
}

std::string percentDecode(std::string_view text) {
  std::string decoded(text);
  if (decoded.empty()) return decoded;
  const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  decoded.resize(static_cast<std::size_t>(end - decoded.data()));
  return decoded;
}

}  // namespace zarvo
