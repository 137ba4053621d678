// Tests of the broker's messages: what a request may hold, at each bound and one past
// it, and that an answer comes back as it was sent.
#include "sandbox/broker_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// A request's bytes written by hand, so that they can be anything a confined process
// might send.
class RawRequest {
 public:
  // `count` is written as given and not tied to the arguments added later, so a header can claim
  // more or fewer than follow.
  RawRequest(std::uint32_t id, std::uint8_t kind, std::uint8_t count) {
    append(id);
    append(kind);
    append(count);
  }
  // The size narrows to the 32-bit `length` parameter, so the field written is four bytes wide, as
  // the decoder expects.
  RawRequest& argument(std::string_view text) { return argumentOfLength(text, text.size()); }
  // An argument whose length field says `length`, whatever follows.
  RawRequest& argumentOfLength(std::string_view text, std::uint32_t length) {
    append(length);
    bytes_.append(text);
    return *this;
  }
  // Adds bytes with no length before them, for a cut-off length field or for leftovers after the
  // last argument.
  RawRequest& bytes(std::string_view more) {
    bytes_.append(more);
    return *this;
  }
  // A reference into this object. The cases call it on a temporary, which works because each
  // copies the bytes into its own string before the temporary is gone.
  const std::string& message() const { return bytes_; }

 private:
  // Lays integers out by itself instead of through `encodedRequest`, so a change to the encoder's
  // layout doesn't change these messages with it.
  template <typename Integer>
  void append(Integer value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes_.append(raw, sizeof value);
  }

  std::string bytes_;
};

// Plain bytes, because `RawRequest` also has to take kinds that no enumerator names.
constexpr std::uint8_t kOpen = static_cast<std::uint8_t>(RequestKind::openWithOpener);
constexpr std::uint8_t kNotify = static_cast<std::uint8_t>(RequestKind::notify);
constexpr std::uint8_t kEnd = static_cast<std::uint8_t>(RequestKind::endRunning);
constexpr std::uint8_t kCreate = static_cast<std::uint8_t>(RequestKind::createShareFile);
constexpr std::uint8_t kRead = static_cast<std::uint8_t>(RequestKind::openShareFile);

TEST(BrokerMessagesTest, ARequestComesBackAsItWasSent) {
  // The id 0xffffffff needs all 32 bits to survive, and the empty second notification argument
  // must stay in its place: it travels as a zero length with no bytes, making that request 6 + 10
  // + 4 + 13 = 33 bytes.
  const std::vector<BrokerRequest> requests = {
      {.id = 7, .kind = RequestKind::openWithWorkspace, .arguments = {"zarvo://share?manifest=%2Fa"}},
      {.id = 8, .kind = RequestKind::notify, .arguments = {"Shared", "", "mail-send"}},
      {.id = 0xffffffff, .kind = RequestKind::removeMadeDirectoriesIfEmpty, .arguments = {}},
      {.id = 9, .kind = RequestKind::createShareFile, .arguments = {"share-00000000-0000-4000-8000-000000000000.json"}},
  };
  for (const BrokerRequest& request : requests) {
    std::expected<BrokerRequest, Error> decoded = decodedRequest(encodedRequest(request));
    // Has to stop the test on failure, since the lines below dereference `decoded`. The message is
    // streamed only then, so `error()` is not called on a decoded request.
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->id, request.id);
    EXPECT_EQ(decoded->kind, request.kind);
    EXPECT_EQ(decoded->arguments, request.arguments);
    EXPECT_EQ(requestIdOf(encodedRequest(request)), request.id);
  }
}

TEST(BrokerMessagesTest, EveryFieldOfARequestIsHeldToItsBounds) {
  // These three sit exactly on their bounds, which are inclusive; the cases add one more byte to
  // get the first length refused.
  const std::string longestLink(kMaxLinkBytes, 'l');
  const std::string longestWords(kMaxNotificationArgumentBytes, 'w');
  const std::string longestName(kMaxFileNameBytes, 'n');
  struct Case {
    std::string name;
    std::string message;
    std::optional<std::string> refusal;  // A part of the reason; none: accepted.
  };
  // Each refused case is meant to break one rule, so that the expected text shows which check
  // caught it. The cut header keeps 5 of 6 bytes and so lacks only its count; kind 9 is one past
  // the last known; the link with a NUL gives its size, 8, because a string built from the literal
  // alone would end at the NUL. The last case is 6 + 20480 bytes, over the limit for a whole
  // request.
  const std::vector<Case> cases = {
      {"no bytes", "", "shorter than a request's header"},
      {"a header cut short", RawRequest(1, kEnd, 0).message().substr(0, 5), "shorter than a request's header"},
      {"kind 0", RawRequest(1, 0, 0).message(), "its kind 0 is unknown"},
      {"kind 9", RawRequest(1, 9, 0).message(), "its kind 9 is unknown"},
      {"the longest file name", RawRequest(1, kCreate, 1).argument(longestName).message(), std::nullopt},
      {"a file name one byte longer", RawRequest(1, kCreate, 1).argument(longestName + "n").message(),
       "longer than " + std::to_string(kMaxFileNameBytes) + " bytes"},
      {"a file to read without its name", RawRequest(1, kRead, 0).message(), "has 0 arguments, where its kind takes 1"},
      {"an end with an argument", RawRequest(1, kEnd, 1).argument("x").message(), "has 1 arguments"},
      {"an open without its link", RawRequest(1, kOpen, 0).message(), "has 0 arguments, where its kind takes 1"},
      {"an open with two links", RawRequest(1, kOpen, 2).argument("a").argument("b").message(), "has 2 arguments"},
      {"the longest link", RawRequest(1, kOpen, 1).argument(longestLink).message(), std::nullopt},
      {"a link one byte longer", RawRequest(1, kOpen, 1).argument(longestLink + "l").message(),
       "longer than " + std::to_string(kMaxLinkBytes) + " bytes"},
      {"a link with a NUL", RawRequest(1, kOpen, 1).argument(std::string("zarvo:\0x", 8)).message(),
       "its argument 1 holds a NUL byte"},
      {"a length past the end", RawRequest(1, kOpen, 1).argumentOfLength("abc", 4).message(),
       "longer than the message"},
      {"a length cut short", RawRequest(1, kOpen, 1).bytes("ab").message(), "its length is cut off"},
      {"bytes after the last argument", RawRequest(1, kOpen, 1).argument("a").bytes("!").message(),
       "bytes follow its last argument"},
      {"the most notification words",
       RawRequest(1, kNotify, 4).argument("a").argument("b").argument("c").argument("d").message(), std::nullopt},
      {"one word more",
       RawRequest(1, kNotify, 5).argument("a").argument("b").argument("c").argument("d").argument("e").message(),
       "has 5 arguments, where its kind takes at most 4"},
      {"the longest word", RawRequest(1, kNotify, 1).argument(longestWords).message(), std::nullopt},
      {"a word one byte longer", RawRequest(1, kNotify, 1).argument(longestWords + "w").message(),
       "its argument 1: it is longer than " + std::to_string(kMaxNotificationArgumentBytes) + " bytes"},
      {"a second word with a NUL", RawRequest(1, kNotify, 2).argument("a").argument(std::string(1, '\0')).message(),
       "its argument 2 holds a NUL byte"},
      {"a request longer than any may be", RawRequest(1, kEnd, 0).bytes(std::string(kMaxRequestBytes, 'x')).message(),
       "longer than " + std::to_string(kMaxRequestBytes) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<BrokerRequest, Error> decoded = decodedRequest(c.message);
    // Accepted cases end here, because the checks below read an error that a decoded request
    // doesn't have.
    if (!c.refusal) {
      EXPECT_TRUE(decoded) << decoded.error().message();
      continue;
    }
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().isRefusal());
    // Looks for a part only, so the wording around it may change, while a refusal for some other
    // reason still fails the test.
    EXPECT_NE(decoded.error().message().find(*c.refusal), std::string::npos) << decoded.error().message();
  }
  // Three bytes are one short of an id.
  EXPECT_EQ(requestIdOf("abc"), 0U);
}

TEST(BrokerMessagesTest, AnAnswerComesBackAsItWasSentAndItsReasonIsCut) {
  // The negative value shows that the sign survives the trip. The output is left at its default,
  // empty and not cut.
  BrokerAnswer answer{.id = 3, .outcome = BrokerAnswer::Outcome::signalled, .value = -9, .reason = "why"};
  std::expected<BrokerAnswer, Error> decoded = decodedAnswer(encodedAnswer(answer));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->id, 3U);
  EXPECT_EQ(decoded->outcome, BrokerAnswer::Outcome::signalled);
  EXPECT_EQ(decoded->value, -9);
  EXPECT_EQ(decoded->reason, "why");

  // One byte over the limit: 4097 go in and 4096 come back, with no error.
  answer.reason = std::string(kMaxReasonBytes + 1, 'r');
  decoded = decodedAnswer(encodedAnswer(answer));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->reason, std::string(kMaxReasonBytes, 'r'));

  std::string unknown = encodedAnswer(answer);
  // Byte 4 is the outcome, right after the four-byte id, and 10 is one past `failed`.
  unknown[4] = 10;
  EXPECT_FALSE(decodedAnswer(unknown));
  EXPECT_FALSE(decodedAnswer(encodedAnswer(answer) + "!"));
  // Eight bytes hold the id, the outcome and three of the value's four bytes.
  EXPECT_FALSE(decodedAnswer(encodedAnswer(answer).substr(0, 8)));
}

// An opener's output travels whole up to the limit, and is cut there with its mark.
TEST(BrokerMessagesTest, AnAnswerCarriesTheOpenersOutputUpToTheLimit) {
  struct Case {
    const char* name;
    CapturedOutput sent;
    CapturedOutput received;
  };
  const std::string atTheLimit(kCapturedOutputLimit, 'o');
  // Unlike a request's arguments, output may hold NUL bytes. In the last case the encoder shortens
  // the text but passes the mark on as the sender set it, so `cut` is still false on arrival.
  const Case cases[] = {
      {"none", {}, {}},
      {"some, with NUL bytes", {.text = std::string("a\0b\n", 4), .cut = false}, {.text = std::string("a\0b\n", 4)}},
      {"at the limit, cut by the program's runner",
       {.text = atTheLimit, .cut = true},
       {.text = atTheLimit, .cut = true}},
      {"one past the limit", {.text = atTheLimit + "o", .cut = false}, {.text = atTheLimit, .cut = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerAnswer answer{.id = 7, .outcome = BrokerAnswer::Outcome::exited, .value = 0, .reason = "", .output = c.sent};
    std::string message = encodedAnswer(answer);
    // The fields around the two strings take 4 + 1 + 4 + 4 + 1 + 4 = 18 bytes, within the 64 that
    // `kMaxAnswerBytes` allows for them. A new field has to fit there too.
    EXPECT_LE(message.size(), kMaxAnswerBytes);
    std::expected<BrokerAnswer, Error> decoded = decodedAnswer(message);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->output.text, c.received.text);
    EXPECT_EQ(decoded->output.cut, c.received.cut);
  }
  // A mark that is neither, and an output longer than any may be, are refused.
  BrokerAnswer answer{.id = 7, .outcome = BrokerAnswer::Outcome::exited, .value = 0, .reason = "", .output = {}};
  std::string badMark = encodedAnswer(answer);
  // With reason and output both empty, the message is 18 bytes and its last four are the output's
  // length, so the mark is the byte before them, at 13.
  badMark[badMark.size() - 5] = 2;
  EXPECT_FALSE(decodedAnswer(badMark));
  // Encoded afresh, so its mark is still a valid 0; the cut drops only the output's length, which
  // is written anew below.
  std::string tooLong = encodedAnswer(answer).substr(0, badMark.size() - 4);
  const std::uint32_t length = kCapturedOutputLimit + 1;
  tooLong.append(reinterpret_cast<const char*>(&length), sizeof length);
  // As many bytes as the length says, so that the record is whole and only the bound on the output
  // can refuse it.
  tooLong.append(length, 'o');
  EXPECT_FALSE(decodedAnswer(tooLong));
}

}  // namespace
}  // namespace zarvo
