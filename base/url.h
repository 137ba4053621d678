// `URL`: an RFC 3986 URI reference, parsed with uriparser.
//
// Every URL in the system is made here, whether it comes from a string, from the bytes
// of a URL's data representation or from a file path, so that all of them are parsed
// the same way. A URL is an immutable value and safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

class Data;

class URL {
 public:
  // Parses a URI reference (absolute or relative). None for the empty string and for
  // anything that is not an RFC 3986 URI reference as a whole.
  static std::optional<URL> fromString(std::string_view string);

  // A URL from its data representation, the bytes of its string, with no base URL.
  // None when the bytes cannot be read, are not valid UTF-8 or do not parse.
  static std::optional<URL> fromDataRepresentation(const Data& data);

  // The file URL of an absolute path; each path segment is percent-encoded, so any
  // path (spaces, "%", "#", "?", non-ASCII, bytes that are not UTF-8) comes back
  // unchanged from `path()`.
  static URL fileURLWithPath(std::string_view path);

  // The scheme is "file", compared without regard to case.
  bool isFileURL() const;

  // The scheme as written, or none for a relative reference.
  const std::optional<std::string>& scheme() const { return scheme_; }

  // The percent-decoded path component ("" when there is none).
  const std::string& path() const { return path_; }

  // The URL's string. For a URL parsed without a base: the string it was parsed from.
  const std::string& absoluteString() const { return string_; }

  // This URL with `component` appended to its path as one more segment (encoded as a
  // segment, so a "/" inside it cannot reach another directory).
  URL appendingPathComponent(std::string_view component) const;

  friend bool operator==(const URL& a, const URL& b) { return a.string_ == b.string_; }

 private:
  URL(std::string string, std::optional<std::string> scheme, std::string path)
      : string_(std::move(string)), scheme_(std::move(scheme)), path_(std::move(path)) {}

  std::string string_;
  std::optional<std::string> scheme_;
  std::string path_;
};

// Percent-encodes every byte outside RFC 3986's unreserved set (letters, digits, "-",
// ".", "_", "~"), except "/", which is kept as it is. Safe in a path and in a query
// value: "%", "&", "=", "+", "#", "?" and spaces are all encoded.
std::string percentEncodeKeepingSlashes(std::string_view text);

// Replaces each "%XY" by the byte it stands for; everything else, "+" included, stays.
std::string percentDecode(std::string_view text);

}  // namespace zarvo
