// What a message from the extension asks to share, as the zarvo-share command line that
// shares it.
//
// A message is a JSON object with any of these members, and no other:
//   "text":  STRING                      a selection, shared as --text
//   "url":   STRING                      a page or a link, shared as --url; http or
//                                        https only
//   "image": {"type": TYPE, "base64": B}  an image's bytes, shared as --data TYPE=- on
//                                        standard input; TYPE a type identifier of the
//                                        registry's that conforms to public.image
// shared in that order. A web page decides what the browser sends, so nothing in a
// message may name a local file: each piece goes with an option of its own (never as a
// bare ITEM, which a path would make a shared file), written as one argument
// (--text=TEXT), so that a text beginning with "-" is not read as an option either, and
// only a link to the web is taken. A text or a link is at most kArgumentLimit bytes:
// one argument of a program may be 128 KiB on Linux, its NUL and "--text=" included.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo {

inline constexpr std::size_t kArgumentLimit = 128 * 1024 - 8;

struct ShareRequest {
  // The options of zarvo-share that share it, in order.
  std::vector<std::string> options;
  // The image's bytes, for standard input; none without an image.
  std::optional<std::string> input;
  // What it shares, for the answer: "a text and a link", "an image".
  std::string description;
};

// The share that `message` (a message's JSON text) asks for, or a refusal naming the
// first thing in it that is not as it must be.
std::expected<ShareRequest, Error> shareRequestFrom(std::string_view message);

}  // namespace zarvo
