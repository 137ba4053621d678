#include "handoff_format/manifest_reader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "base/displayed.h"
#include "base/url.h"
#include "handoff_format/manifest.h"

namespace zarvo {
namespace {

using nlohmann::json;

// Strings longer than this are shown cut short in a refusal.
constexpr std::size_t kLongestShownString = 120;

// The manifest object's members: "version" first, then one list per kind.
using Member = std::size_t;
constexpr Member kVersion = 0;
constexpr std::size_t kMemberCount = 1 + kManifestKinds.size();
constexpr Member kUnknown = kMemberCount;

ManifestKind kindOf(Member list) { return kManifestKinds[list - 1]; }

std::string_view nameOf(Member member) {
  return member == kVersion ? kManifestVersionKey : namesOf(kindOf(member)).key;
}

Member memberNamed(std::string_view name) {
  for (Member member = 0; member < kMemberCount; ++member) {
    if (name == nameOf(member)) return member;
  }
  return kUnknown;
}

std::string quotedName(Member member) { return "\"" + std::string(nameOf(member)) + "\""; }

// "not the integer 1": what a version that is not this one is refused as.
const std::string kNotTheVersion = "not the integer " + std::to_string(kManifestVersion);

// Walks the parser's events with a state of its own instead of building the document:
// nothing but the strings it keeps is stored. A refusal of the form does not stop the
// parse: bytes that are not JSON must be told as such wherever the form first goes
// wrong ("[1,}" is broken JSON, not an array), so the parse goes on to the end, keeping
// nothing more, and its error, if any, wins.
class ManifestHandler {
 public:
  // Called by the parser for each event; false stops it (see nlohmann::json_sax).
  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(json::number_integer_t value) {
    if (atMemberValue(kVersion)) return version(std::nullopt, std::to_string(value));
    return scalar("a number");
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (atMemberValue(kVersion)) return version(value, std::to_string(value));
    return scalar("a number");
  }
  bool number_float(json::number_float_t, const json::string_t& written) {
    if (atMemberValue(kVersion)) return version(std::nullopt, written);
    return scalar("a number");
  }
  bool string(json::string_t& value) {
    if (refusal_) return true;
    if (depth_ == 2 && isList(member_)) return listItem(value);
    return scalar("a string");
  }
  bool binary(json::binary_t&) { return scalar("binary data"); }

  bool start_object(std::size_t) { return open("an object"); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open("an array"); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    if (refusal_ || depth_ != 1) return true;
    member_ = memberNamed(name);
    if (member_ == kUnknown) return true;
    bool& seen = seen_[member_];
    if (seen) return refuse("member " + quotedName(member_) + " is given twice");
    seen = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& exception) {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error
    // while parsing value - invalid literal; last read: 'x'": the reason alone, without
    // the bytes last read, which may be anything.
    std::string_view reason = exception.what();
    if (std::size_t dash = reason.find(" - "); dash != std::string_view::npos) reason.remove_prefix(dash + 3);
    if (std::size_t last = reason.find("; last read"); last != std::string_view::npos) reason = reason.substr(0, last);
    // The parser's own words are printable ASCII; anything else is left out.
    std::string words;
    for (char c : reason.substr(0, 200)) {
      if (c >= 0x20 && c < 0x7f) words += c;
    }
    invalidJSON_ = "is not valid JSON at byte " + std::to_string(position) + ": " + words;
    invalidAt_ = position;
    return false;
  }

  // The parse was given the bytes before a NUL byte at `offset` alone: the parser would
  // take a NUL for the end of the input and accept what follows it unread. JSON has no
  // NUL outside a string, and inside one only escaped, so the bytes stop being JSON
  // there, unless they did before it.
  void endedAtNul(std::size_t offset) {
    const std::size_t position = offset + 1;
    if (invalidJSON_ && invalidAt_ < position) return;
    invalidJSON_ = "is not valid JSON at byte " + std::to_string(position) + ": a NUL byte";
    invalidAt_ = position;
  }

  // The contents once the parse has ended without a refusal, or the refusal.
  std::expected<ManifestContents, Error> result() && {
    if (invalidJSON_) return std::unexpected(Error("", *invalidJSON_));
    if (refusal_) return std::unexpected(Error("", *refusal_));
    for (Member member = 0; member < kMemberCount; ++member) {
      if (!seen_[member]) {
        return std::unexpected(Error("", "member " + quotedName(member) + " is missing"));
      }
    }
    return std::move(contents_);
  }

 private:
  static bool isList(Member member) { return member != kVersion && member != kUnknown; }

  static std::string shown(std::string_view text) { return displayedAtMost(text, kLongestShownString); }

  // Keeps the first refusal and lets the parse go on (see the class comment).
  bool refuse(std::string why) {
    if (!refusal_) refusal_ = std::move(why);
    return true;
  }

  bool atMemberValue(Member member) const { return depth_ == 1 && member_ == member; }

  // A value that is not a container, at the current place.
  bool scalar(const char* kind) {
    if (refusal_) return true;
    if (depth_ == 0) return refuse("is " + std::string(kind) + ", not a JSON object");
    if (depth_ == 1) {
      if (member_ == kVersion) return refuse("member " + quotedName(kVersion) + " is " + kind + ", " + kNotTheVersion);
      if (isList(member_)) return refuse("member " + quotedName(member_) + " is " + kind + ", not an array of strings");
    }
    if (depth_ == 2 && isList(member_)) {
      return refuse(quotedName(member_) + "[" + std::to_string(index_) + "] is " + kind + ", not a string");
    }
    return true;  // Inside a member it does not know.
  }

  bool version(std::optional<std::uint64_t> integer, const std::string& written) {
    if (refusal_) return true;
    if (integer == std::uint64_t{kManifestVersion}) return true;
    if (integer && *integer > std::uint64_t{kManifestVersion}) {
      return refuse("member " + quotedName(kVersion) + " is " + written + ": written by a newer version");
    }
    return refuse("member " + quotedName(kVersion) + " is " + written + ", " + kNotTheVersion);
  }

  bool listItem(json::string_t& value) {
    std::size_t index = index_++;
    // Named only for a refusal: a manifest may hold millions of strings.
    auto place = [this, index] { return quotedName(member_) + "[" + std::to_string(index) + "]"; };
    const ManifestKind kind = kindOf(member_);
    switch (kind) {
      case ManifestKind::file:
        if (value.empty() || value.front() != '/') return refuse(place() + " is not an absolute path: " + shown(value));
        if (value.find('\0') != std::string::npos) return refuse(place() + " holds a NUL byte: " + shown(value));
        break;
      case ManifestKind::link: {
        std::optional<URL> url = URL::fromString(value);
        if (!url || !url->scheme()) return refuse(place() + " is not a URL with a scheme: " + shown(value));
        break;
      }
      case ManifestKind::text: break;
    }
    contents_.of(kind).push_back(std::move(value));
    return true;
  }

  bool open(const char* kind) {
    refuseOpening(kind);
    if (++depth_ > kDeepestManifestNesting) {
      return refuse("is nested deeper than " + std::to_string(kDeepestManifestNesting) + " levels");
    }
    return true;
  }

  // Refuses a container that opens where the form has none.
  void refuseOpening(std::string_view kind) {
    if (refusal_) return;
    const std::string is = "is " + std::string(kind);
    if (depth_ == 0 && kind != "an object") {
      refuse(is + ", not a JSON object");
    } else if (depth_ == 1 && member_ == kVersion) {
      refuse("member " + quotedName(kVersion) + " " + is + ", " + kNotTheVersion);
    } else if (depth_ == 1 && isList(member_)) {
      if (kind != "an array") refuse("member " + quotedName(member_) + " " + is + ", not an array of strings");
      index_ = 0;
    } else if (depth_ == 2 && isList(member_)) {
      refuse(quotedName(member_) + "[" + std::to_string(index_) + "] " + is + ", not a string");
    }
  }

  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;     // Containers open around the next event; the manifest object is 1.
  Member member_ = kUnknown;  // The member of the manifest object being read.
  std::size_t index_ = 0;     // The index of the next string in that member's array.
  std::array<bool, kMemberCount> seen_{};
  std::optional<std::string> refusal_;      // The first check of the form that failed.
  std::optional<std::string> invalidJSON_;  // Where the bytes stop being JSON, if they do.
  std::size_t invalidAt_ = 0;               // That place, as the parser counts bytes (from 1).
  ManifestContents contents_;
};

}  // namespace

std::expected<ManifestContents, Error> parseManifest(std::string_view bytes) {
  try {
    ManifestHandler handler;
    const std::size_t nul = bytes.find('\0');
    const std::string_view parsed = bytes.substr(0, nul);
    json::sax_parse(parsed.begin(), parsed.end(), &handler, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (nul != std::string_view::npos) handler.endedAtNul(nul);
    return std::move(handler).result();
  } catch (const std::bad_alloc&) {
    // Not the manifest's fault, so a failure, not a refusal: with more memory it reads.
    return std::unexpected(Error("", std::string(kNotEnoughMemory), ENOMEM));
  }
}

std::optional<ManifestCounts> countManifestLists(std::string_view json) {
  ManifestCounts counts;
  std::size_t* counted = nullptr;  // The array being counted, at depth 2.
  int depth = 0;
  bool keyNext = false;  // At depth 1, the next string is a member name.
  std::string_view key;
  const char* at = json.data();
  const char* const end = at + json.size();
  while (at < end) {
    char c = *at;
    if (c == '"') {
      const char* close = at + 1;
      for (;;) {
        close = static_cast<const char*>(std::memchr(close, '"', static_cast<std::size_t>(end - close)));
        if (close == nullptr) return std::nullopt;
        // Escaped when an odd number of backslashes stands before it.
        std::size_t backslashes = 0;
        while (close - backslashes - 1 > at && close[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') {
          ++backslashes;
        }
        if (backslashes % 2 == 0) break;
        ++close;
      }
      if (depth == 1 && keyNext) {
        key = std::string_view(at + 1, static_cast<std::size_t>(close - at - 1));
        keyNext = false;
      } else if (depth == 2 && counted != nullptr) {
        ++*counted;
      }
      at = close + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        ++depth;
        if (depth == 1) keyNext = c == '{';
        if (depth == 2 && c == '[') {
          counted = nullptr;
          for (ManifestKind kind : kManifestKinds) {
            if (key == namesOf(kind).key) counted = &counts[kind];
          }
        }
        break;
      case '}':
      case ']':
        if (--depth < 0) return std::nullopt;
        if (depth == 1) counted = nullptr;
        break;
      case ',':
        if (depth == 1) keyNext = true;
        break;
      default: break;
    }
    ++at;
  }
  if (depth != 0) return std::nullopt;
  return counts;
}

}  // namespace zarvo
