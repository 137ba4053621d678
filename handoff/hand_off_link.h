// The hand-off link, zarvo://share?manifest=<path>, that tells the main application
// where a manifest lies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace zarvo {

// Scheme "zarvo", host "share", no path, and exactly one query item "manifest" whose
// value is `manifestPath`, the plain filesystem path, percent-encoded so that splitting
// the query at "&" and the first "=" and percent-decoding gives the path back exactly.
// None when the parts form no URL.
std::optional<URL> handOffLink(const std::string& manifestPath);

// The other way, as the main application reads a link: the decoded value of the one
// "manifest" query item of a zarvo://share link. None for anything else.
std::optional<std::string> manifestPathOfHandOffLink(std::string_view link);

}  // namespace zarvo
