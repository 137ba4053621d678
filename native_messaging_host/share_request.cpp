/*
 * Turns the JSON text of one message into the options, standard input and description of a
 * zarvo-share run, or into a refusal. shareRequestFrom first checks the message as a whole
 * (encoding, syntax, member names), then passes each member that is present to its own checker.
 * Those checkers read their member with at(), so they may be called only once it is known to
 * exist. The first refusal ends the work, and no partly filled request is returned.
 */
#include "native_messaging_host/share_request.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/displayed.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/ut_type.h"

namespace zarvo {
namespace {

using nlohmann::json;

// Outside values are shown at most this long in an answer.
constexpr std::size_t kLongestShown = 512;

std::unexpected<Error> refused(std::string what, std::string why) {
  return std::unexpected(Error::refusal(std::move(what), std::move(why)));
}

// A string member that a program can take in one argument: a string, not empty,
// without a NUL (which would end the argument) and at most kArgumentLimit bytes.
std::expected<std::string, Error> argumentMember(const json& message, const char* name) {
  const std::string what = std::string("the message's \"") + name + "\"";
  const json& value = message.at(name);
  if (!value.is_string()) return refused(what, "is not a string");
  std::string text = value.get<std::string>();
  if (text.empty()) return refused(what, "is empty");
  if (text.find('\0') != std::string::npos) return refused(what, "holds a NUL");
  // Counted in bytes, not characters. The limit is 131,064: with the 7 bytes of "--text=" and the
  // closing NUL, that makes exactly 131,072, or 128 KiB. "--url=" is one byte shorter, so it fits
  // too.
  if (text.size() > kArgumentLimit) {
    return refused(what, "is " + std::to_string(text.size()) + " bytes long, more than the " +
                             std::to_string(kArgumentLimit) + " it may be");
  }
  return text;
}

// The parsed URL serves only to judge the link: what is returned, and later shared, is the text
// exactly as the message gave it.
std::expected<std::string, Error> webLink(const json& message) {
  std::expected<std::string, Error> link = argumentMember(message, "url");
  if (!link) return link;
  const std::string shown = "the link " + displayedAtMost(*link, kLongestShown);
  std::optional<URL> url = URL::fromString(*link);
  if (!url || !url->scheme()) return refused(shown, "is not an absolute URL");
  std::string scheme = *url->scheme();
  // Schemes are compared without regard to case, so "HTTPS" passes as "https". The lambda takes
  // unsigned char because tolower is undefined for negative values.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") {
    return refused(shown, "is not a link to the web: its scheme is " + displayedAtMost(*url->scheme(), kLongestShown) +
                              ", and only http and https are shared from a browser");
  }
  return link;
}

struct Image {
  std::string type;
  std::string bytes;
};

std::expected<Image, Error> image(const json& message) {
  const json& value = message.at("image");
  if (!value.is_object()) return refused("the message's \"image\"", "is not a JSON object");
  for (const auto& [name, member] : value.items()) {
    if (name != "type" && name != "base64") {
      return refused("the message's \"image\"", "has an unknown member " + displayedAtMost(name, kLongestShown));
    }
  }
  // Must come before the lookups below: operator[] on a const json object has undefined behaviour
  // for a missing key.
  if (!value.contains("type") || !value.contains("base64")) {
    return refused("the message's \"image\"", "must have both \"type\" and \"base64\"");
  }
  if (!value["type"].is_string()) return refused("the image's \"type\"", "is not a string");
  const std::string type = value["type"].get<std::string>();
  const std::string shownType = "the image's type " + displayedAtMost(type, kLongestShown);
  std::optional<UTType> declared = UTType::typeWithIdentifier(type);
  if (!declared) return refused(shownType, "is not a type identifier zarvo-share knows");
  if (!declared->conformsTo(*UTType::typeWithIdentifier("public.image")))
    return refused(shownType, "is not an image type");
  if (!value["base64"].is_string()) return refused("the image's \"base64\"", "is not a string");
  // get_ref reads the encoded text in place, sparing a copy of what may be a large image.
  std::optional<std::string> bytes = decodeBase64(value["base64"].get_ref<const std::string&>());
  if (!bytes) return refused("the image's \"base64\"", "is not valid base64");
  if (bytes->empty()) return refused("the image", "is empty");
  return Image{type, std::move(*bytes)};
}

// "a text", "a text and a link", "a text, a link and an image".
std::string listed(const std::vector<std::string>& pieces) {
  std::string list;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // With three pieces, the second gets ", " before it and the third, being last, " and "; with
    // two, the second is already the last.
    if (i > 0) list += i + 1 == pieces.size() ? " and " : ", ";
    list += pieces[i];
  }
  return list;
}

}  // namespace

std::expected<ShareRequest, Error> shareRequestFrom(std::string_view message) {
  // The JSON parser would reject malformed UTF-8 as well, but then the answer would be "is not
  // JSON".
  if (!isValidUTF8(message)) return refused("the message", "is not UTF-8");
  // Without exceptions, a syntax error yields a discarded value, tested next. Of members with the
  // same name, the parser keeps the last.
  const json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return refused("the message", "is not JSON");
  if (!parsed.is_object()) return refused("the message", "is not a JSON object");
  for (const auto& [name, member] : parsed.items()) {
    if (name != "text" && name != "url" && name != "image") {
      return refused("the message", "has an unknown member " + displayedAtMost(name, kLongestShown));
    }
  }
  // Past this point at least one known member exists, so the request gets at least one option and
  // a description that is not empty.
  if (parsed.empty()) return refused("the message", "holds nothing to share: no \"text\", \"url\" or \"image\"");

  ShareRequest request;
  std::vector<std::string> pieces;
  if (parsed.contains("text")) {
    std::expected<std::string, Error> text = argumentMember(parsed, "text");
    if (!text) return std::unexpected(text.error());
    request.options.push_back("--text=" + *text);
    pieces.push_back("a text");
  }
  if (parsed.contains("url")) {
    std::expected<std::string, Error> link = webLink(parsed);
    if (!link) return std::unexpected(link.error());
    request.options.push_back("--url=" + *link);
    pieces.push_back("a link");
  }
  if (parsed.contains("image")) {
    std::expected<Image, Error> shared = image(parsed);
    if (!shared) return std::unexpected(shared.error());
    // For a type of "public.png" this gives "--data=public.png=-", whose final "-" stands for
    // standard input, filled from the decoded bytes below.
    request.options.push_back("--data=" + shared->type + "=-");
    request.input = std::move(shared->bytes);
    pieces.push_back("an image");
  }
  request.description = listed(pieces);
  return request;
}

}  // namespace zarvo
