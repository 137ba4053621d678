/*
 * Turns requests and answers into flat byte records and back, one field at a time in a fixed
 * order. Encoding appends to a string; decoding takes fields off the front of a `Fields` cursor,
 * so a decoder has to read in exactly the order and widths its encoder wrote. For a request, the
 * kind picks the bounds that the argument count and then each argument's length are held to. The
 * encoders leave a request as it is, but cut an answer's two strings to the limits `decodedAnswer`
 * enforces.
 */
#include "sandbox/broker_messages.h"

#include <cstring>
#include <optional>

namespace zarvo {
namespace {

// The type of `value` sets the field's width in the message, so callers cast to the exact type the
// format names; a value of another width would shift every field after it.
template <typename Integer>
void append(std::string& message, Integer value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  message.append(bytes, sizeof value);
}

void appendString(std::string& message, std::string_view text) {
  append(message, static_cast<std::uint32_t>(text.size()));
  message.append(text);
}

// Reads a message's fields from the front, never past its end.
class Fields {
 public:
  explicit Fields(std::string_view message) : rest_(message) {}

  template <typename Integer>
  std::optional<Integer> integer() {
    if (rest_.size() < sizeof(Integer)) return std::nullopt;
    Integer value;
    // Copied, not read through a cast pointer, because fields sit at any offset: a request's first
    // argument length starts at byte 6.
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return value;
  }

  // A length-prefixed string of at most `bound` bytes.
  std::expected<std::string_view, std::string> string(std::size_t bound) {
    std::optional<std::uint32_t> length = integer<std::uint32_t>();
    if (!length) return std::unexpected("its length is cut off");
    // Must come before the text is taken: `substr` would quietly give a shorter string, and
    // `remove_prefix` past the end is undefined.
    if (*length > rest_.size()) return std::unexpected("it is longer than the message");
    if (*length > bound) return std::unexpected("it is longer than " + std::to_string(bound) + " bytes");
    // A view into the message, not a copy; the decoders copy it into what they return.
    std::string_view text = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return text;
  }

  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

Error refusedRequest(std::string why) { return Error::refusal("a request to the broker", std::move(why)); }

// `bytes` bounds each argument by itself, not their sum.
struct ArgumentBounds {
  std::size_t least;
  std::size_t most;
  std::size_t bytes;
};

// A byte that no enumerator names, such as 0 or 9, matches no case and falls through to `nullopt`.
// A new kind needs a case here, or its requests are refused as unknown.
std::optional<ArgumentBounds> boundsOf(std::uint8_t kind) {
  switch (static_cast<RequestKind>(kind)) {
    case RequestKind::openWithOpener:
    case RequestKind::openWithWorkspace: return ArgumentBounds{1, 1, kMaxLinkBytes};
    case RequestKind::notify: return ArgumentBounds{0, kMaxNotificationArguments, kMaxNotificationArgumentBytes};
    case RequestKind::endRunning:
    case RequestKind::removeMadeDirectoriesIfEmpty:
    case RequestKind::openShareDirectory: return ArgumentBounds{0, 0, 0};
    case RequestKind::createShareFile:
    case RequestKind::openShareFile: return ArgumentBounds{1, 1, kMaxFileNameBytes};
  }
  return std::nullopt;
}

}  // namespace

std::string encodedRequest(const BrokerRequest& request) {
  std::string message;
  append(message, request.id);
  append(message, static_cast<std::uint8_t>(request.kind));
  append(message, static_cast<std::uint8_t>(request.arguments.size()));
  for (const std::string& argument : request.arguments) appendString(message, argument);
  return message;
}

std::expected<BrokerRequest, Error> decodedRequest(std::string_view message) {
  // Leaves room for the largest request the other bounds allow, four notification arguments at
  // full length: 6 + 4 * (4 + 4096) = 16406 of 20480 bytes. Raising those bounds may mean raising
  // this one.
  if (message.size() > kMaxRequestBytes) {
    return std::unexpected(refusedRequest("it is longer than " + std::to_string(kMaxRequestBytes) + " bytes"));
  }
  Fields fields(message);
  std::optional<std::uint32_t> id = fields.integer<std::uint32_t>();
  std::optional<std::uint8_t> kind = fields.integer<std::uint8_t>();
  std::optional<std::uint8_t> count = fields.integer<std::uint8_t>();
  if (!count) return std::unexpected(refusedRequest("it is shorter than a request's header"));
  std::optional<ArgumentBounds> bounds = boundsOf(*kind);
  if (!bounds) return std::unexpected(refusedRequest("its kind " + std::to_string(*kind) + " is unknown"));
  if (*count < bounds->least || *count > bounds->most) {
    return std::unexpected(refusedRequest(
        "it has " + std::to_string(*count) + " arguments, where its kind takes " +
        (bounds->least == bounds->most ? std::to_string(bounds->most) : "at most " + std::to_string(bounds->most))));
  }
  BrokerRequest request{.id = *id, .kind = static_cast<RequestKind>(*kind), .arguments = {}};
  for (std::uint8_t i = 0; i < *count; ++i) {
    std::expected<std::string_view, std::string> argument = fields.string(bounds->bytes);
    std::string which = "its argument " + std::to_string(i + 1);
    if (!argument) return std::unexpected(refusedRequest(which + ": " + argument.error()));
    // The broker passes arguments on as C strings, which end at the first NUL, so what was checked
    // and what was used could differ.
    if (argument->find('\0') != std::string_view::npos) {
      return std::unexpected(refusedRequest(which + " holds a NUL byte"));
    }
    request.arguments.emplace_back(*argument);
  }
  if (!fields.atEnd()) return std::unexpected(refusedRequest("bytes follow its last argument"));
  return request;
}

RequestId requestIdOf(std::string_view message) { return Fields(message).integer<std::uint32_t>().value_or(0); }

std::string encodedAnswer(const BrokerAnswer& answer) {
  std::string message;
  append(message, answer.id);
  append(message, static_cast<std::uint8_t>(answer.outcome));
  append(message, answer.value);
  // Counted in bytes, so a multibyte character may be split. Without the cut, `decodedAnswer`
  // would reject the whole answer over a long reason.
  appendString(message, std::string_view(answer.reason).substr(0, kMaxReasonBytes));
  append(message, static_cast<std::uint8_t>(answer.output.cut ? 1 : 0));
  appendString(message, std::string_view(answer.output.text).substr(0, kCapturedOutputLimit));
  return message;
}

std::expected<BrokerAnswer, Error> decodedAnswer(std::string_view message) {
  auto malformed = [](std::string why) { return std::unexpected(Error("the broker's answer", std::move(why))); };
  Fields fields(message);
  std::optional<std::uint32_t> id = fields.integer<std::uint32_t>();
  std::optional<std::uint8_t> outcome = fields.integer<std::uint8_t>();
  std::optional<std::int32_t> value = fields.integer<std::int32_t>();
  // Testing the last field covers all three: with fewer than four bytes the id fails and leaves
  // too few for the value as well.
  if (!value) return malformed("it is shorter than an answer's header");
  // A range test, which relies on the outcomes being numbered without gaps from `exited` to
  // `failed`; one added after `failed` has to replace it here.
  if (*outcome < static_cast<std::uint8_t>(BrokerAnswer::Outcome::exited) ||
      *outcome > static_cast<std::uint8_t>(BrokerAnswer::Outcome::failed)) {
    return malformed("its outcome " + std::to_string(*outcome) + " is unknown");
  }
  std::expected<std::string_view, std::string> reason = fields.string(kMaxReasonBytes);
  if (!reason) return malformed("its reason: " + reason.error());
  std::optional<std::uint8_t> cut = fields.integer<std::uint8_t>();
  if (!cut || *cut > 1) return malformed("it says neither that its output was cut nor that it was not");
  std::expected<std::string_view, std::string> output = fields.string(kCapturedOutputLimit);
  if (!output) return malformed("its output: " + output.error());
  if (!fields.atEnd()) return malformed("bytes follow its output");
  return BrokerAnswer{.id = *id,
                      .outcome = static_cast<BrokerAnswer::Outcome>(*outcome),
                      .value = *value,
                      .reason = std::string(*reason),
                      .output = {.text = std::string(*output), .cut = *cut == 1}};
}

}  // namespace zarvo
