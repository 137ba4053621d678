// Reading a manifest strictly, as a receiver must read a file that names what it is to
// take: the reader's half of the manifest (the writer's is manifest.h).
//
// A manifest is accepted when it is one JSON object (RFC 8259, UTF-8, nothing but white
// space after it; a NUL byte is JSON nowhere outside a string) whose "version" is the integer 1 and whose "files",
// "text" and "urls" are arrays of strings, all three present and none given twice; every "files" string is an absolute
// path without a NUL byte, and every "urls" string a URL with a scheme (a fragment is allowed). Members it does not
// know are skipped, whatever they hold, up to the nesting limit. Anything else is refused with a reason that names the
// member; bytes that are not JSON are refused as such, at the byte where they stop being JSON, whatever the form's
// checks would have said of what came before ("[1,}" is invalid JSON, not an array).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "handoff_format/manifest_schema.h"

namespace zarvo {

// How deeply arrays and objects may nest, the manifest object itself counting as one;
// the extension writes two levels.
inline constexpr std::size_t kDeepestManifestNesting = 32;

// Why a manifest could not be read when memory ran out while reading it.
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to read the manifest";

// The contents of the manifest `bytes`, or why they are refused: an error whose `why`
// says what is wrong (its `what` is empty, for the caller to name the file). A version
// above 1 is refused as written by a newer version. Reads `bytes` once, to the end,
// without recursion, so neither its size nor its nesting can exhaust the stack; what a
// refused manifest holds after the first fault is not kept. When memory runs out, the
// error is a failure (not a refusal) with errno ENOMEM and `kNotEnoughMemory` as its
// `why`, never an exception. Any thread.
std::expected<ManifestContents, Error> parseManifest(std::string_view bytes);

// The number of strings in each kind's array of the JSON object `bytes`, counted in one
// pass that jumps from quote to quote inside strings (memchr), so that a manifest
// holding a text of many MiB is counted at the speed of memory and in no more: for a
// manifest this side has just written, where `parseManifest` would copy every string.
// It checks only what counting needs, balanced brackets and closed strings: none
// otherwise. Any thread.
std::optional<ManifestCounts> countManifestLists(std::string_view bytes);

}  // namespace zarvo
