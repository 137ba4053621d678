// JSON strings, written byte for byte as nlohmann/json's compact writer writes them with
// strict UTF-8 and without ASCII-only escapes: `"` and `\` and the control characters
// U+0008, U+0009, U+000A, U+000C and U+000D in their short forms (\" \\ \b \t \n \f \r),
// every other byte below 0x20 as a lower-case `\u00xx`, and everything else as it is
// ("/", 0x7F, and the bytes beyond ASCII, which must be valid UTF-8).
//
// Ours, because nlohmann's writer looks at every byte of a text through its UTF-8
// decoder (a 64 MiB text took most of a share's time), and no library at hand writes
// exactly those bytes (RapidJSON, say, writes upper-case escapes). Text is scanned a
// block at a time (json_scan.h); runs without a byte to escape are copied whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "io/piece_writer.h"

namespace zarvo {

// Which scanner the passes use: the build's own (SSE2 on x86-64), or the portable one
// that other architectures get, which the tests hold to the same bytes.
enum class StringScanner { native, portable };

// The bytes `text` takes written as a JSON string, its two quotes included; none when it
// is not valid UTF-8, which a JSON text cannot hold. This is the writer's first pass: a
// text it accepts, `writeJSONString` writes in exactly that many bytes.
std::optional<std::uint64_t> jsonStringSize(std::string_view text, StringScanner scanner = StringScanner::native);

// The same size for bytes whose UTF-8 is not looked at (checked elsewhere, or only an
// estimate of what a text will take).
std::uint64_t jsonStringSizeUnchecked(std::string_view text, StringScanner scanner = StringScanner::native);

// Writes `text`, valid UTF-8, as a JSON string with its quotes.
void writeJSONString(std::string_view text, PieceWriter& out, StringScanner scanner = StringScanner::native);

}  // namespace zarvo
