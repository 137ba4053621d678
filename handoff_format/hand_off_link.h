// The hand-off link, zarvo://share?manifest=<path>, that tells the main application
// where a manifest lies: the builder the extension uses and the reader the receiving
// side uses, side by side so that they cannot drift apart.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace zarvo {

// Scheme "zarvo", host "share", no path, and exactly one query item "manifest" whose
// value is `manifestPath`, the plain filesystem path, percent-encoded so that splitting
// the query at "&" and the first "=" and percent-decoding gives the path back exactly.
// None when the parts form no URL.
std::optional<URL> handOffLink(const std::string& manifestPath);

// The manifest path that a hand-off link carries, read strictly, since any program or
// web page can open a zarvo: link: an RFC 3986 URL with the scheme "zarvo" and the host
// "share" (both in any case), no user, password, port, path or fragment, and a query of
// exactly one item, "manifest", split at "&" and at the first "=" and percent-decoded
// ("+" stays "+"), whose value is an absolute path without a NUL byte. Anything else is
// refused with an error naming what is wrong. Any thread.
std::expected<std::string, Error> manifestPathOfHandOffLink(std::string_view link);

}  // namespace zarvo
