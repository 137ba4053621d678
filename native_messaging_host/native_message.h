// The frame of a native messaging message, as Chromium and Firefox exchange them with a
// host over its standard input and output: a 32-bit length in this machine's byte
// order, then that many bytes of UTF-8 JSON.
//
// The browsers take up to 4 GiB from an extension and 1 MB from a host. This host reads
// at most kMessageLimit: enough for an image the extension sends (whose bytes it limits
// to 32 MiB, 43 MiB in base64), and little enough that a page cannot make the host hold
// gigabytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

inline constexpr std::size_t kMessageLimit = std::size_t{64} << 20;
// The most a browser takes from a host in one message.
inline constexpr std::size_t kAnswerLimit = 1024 * 1024;

// Reads one message from `fd`, blocking, and nothing past it: its JSON text, unread. A
// refusal naming what was wrong when nothing came, the length was cut short, the length
// passes kMessageLimit (the rest is then not read), or fewer bytes follow than it says;
// a failure when the read itself fails.
std::expected<std::string, Error> readMessage(int fd);

// Writes `json` to `fd` as one message. A refusal, writing nothing, when it is longer
// than kAnswerLimit.
std::expected<void, Error> writeMessage(int fd, std::string_view json);

}  // namespace zarvo
