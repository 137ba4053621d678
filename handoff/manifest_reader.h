// Reading a manifest strictly, as a receiver must read a file that names what it is to
// take: the reader's half of the manifest (the writer's is manifest.h).
//
// A manifest is accepted when it is one JSON object (RFC 8259, UTF-8, nothing after
// it) whose "version" is the integer 1 and whose "files", "text" and "urls" are arrays
// of strings, all three present and none given twice; every "files" string is an
// absolute path without a NUL byte, and every "urls" string a URL with a scheme (a
// fragment is allowed). Members it does not know are skipped, whatever they hold, up to
// the nesting limit. Anything else is refused with a reason that names the member.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zarvo {

// How deeply arrays and objects may nest, the manifest object itself counting as one;
// the extension writes two levels.
inline constexpr std::size_t kDeepestManifestNesting = 32;

// What a manifest lists, each list in the order the manifest gives it.
struct ManifestContents {
  std::vector<std::string> files;
  std::vector<std::string> texts;
  std::vector<std::string> urls;

  friend bool operator==(const ManifestContents&, const ManifestContents&) = default;
};

// The contents of the manifest `bytes`, or why they are refused: an error whose `why`
// says what is wrong (its `what` is empty, for the caller to name the file). A version
// above 1 is refused as written by a newer version. Reads `bytes` once, without
// recursion, so neither its size nor its nesting can exhaust the stack. Any thread.
std::expected<ManifestContents, Error> parseManifest(std::string_view bytes);

}  // namespace zarvo
