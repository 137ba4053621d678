// `PieceWriter`: text handed on in full windows and a last, partial one, whatever the
// sizes of the bytes appended; a delivery that fails ends the writing and is not asked
// again; a window without delivery holds the text whole and refuses a byte past its end;
// room at the end of the window for bytes written in place.
#include "io/piece_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/file_fixtures.h"

namespace zarvo {
namespace {

// A writer with a window of `size` bytes that keeps every piece it delivers.
struct Recorder {
  explicit Recorder(std::size_t size, int failAt = -1) : window(size, '\0'), failAt(failAt) {}

  PieceWriter writer() {
    return PieceWriter({window.data(), window.size()}, [this](std::string_view piece) -> std::expected<void, Error> {
      if (static_cast<int>(pieces.size()) == failAt) return std::unexpected(Error("the file", "is full", ENOSPC));
      pieces.emplace_back(piece);
      return {};
    });
  }
  std::string all() const {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
  }

  std::string window;
  int failAt;
  std::vector<std::string> pieces;
};

TEST(PieceWriterTest, TextGoesOnInFullWindowsAndALastPartialOne) {
  const std::string text = testing::binaryBytes(1000);
  struct Case {
    std::size_t window;
    std::size_t step;  // Bytes per append.
  };
  const Case cases[] = {{1, 1}, {7, 3}, {64, 64}, {64, 65}, {100, 1000}, {1000, 1}, {1000, 1000}, {4096, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.window) + ", appends of " + std::to_string(c.step));
    Recorder recorder(c.window);
    PieceWriter out = recorder.writer();
    for (std::size_t at = 0; at < text.size(); at += c.step) out.append(std::string_view(text).substr(at, c.step));
    EXPECT_EQ(out.finish().value_or(0), text.size());
    EXPECT_TRUE(recorder.all() == text);
    ASSERT_FALSE(recorder.pieces.empty());
    for (std::size_t i = 0; i + 1 < recorder.pieces.size(); ++i) EXPECT_EQ(recorder.pieces[i].size(), c.window);
    EXPECT_LE(recorder.pieces.back().size(), c.window);
    EXPECT_FALSE(recorder.pieces.back().empty()) << "no empty piece is delivered";
  }
  Recorder empty(16);
  PieceWriter nothing = empty.writer();
  EXPECT_EQ(nothing.finish().value_or(1), 0u);
  EXPECT_TRUE(empty.pieces.empty()) << "nothing written, nothing delivered";
}

TEST(PieceWriterTest, AFailedDeliveryEndsTheWritingAndIsNotAskedAgain) {
  for (int failAt : {0, 2}) {
    SCOPED_TRACE(failAt);
    Recorder recorder(10, failAt);
    PieceWriter out = recorder.writer();
    out.append(testing::binaryBytes(35));
    EXPECT_TRUE(out.failed());
    out.append(testing::binaryBytes(100));
    EXPECT_TRUE(out.room().empty()) << "no room once the writing has failed";
    std::expected<std::uint64_t, Error> finished = out.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().errorNumber(), ENOSPC);
    EXPECT_EQ(recorder.pieces.size(), static_cast<std::size_t>(failAt)) << "only what went before the failure";
  }
  // A failure of the last delivery, at `finish`, is a failure too.
  Recorder last(10, 0);
  PieceWriter out = last.writer();
  out.append("short");
  EXPECT_FALSE(out.failed());
  EXPECT_FALSE(out.finish());
}

TEST(PieceWriterTest, AWindowWithoutDeliveryHoldsTheWholeTextAndNotAByteMore) {
  for (std::size_t last : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(last);
    std::string window(16, '\0');
    PieceWriter out({window.data(), window.size()});
    out.append(testing::binaryBytes(15));
    EXPECT_EQ(out.room().size(), 1u) << "room for the one byte left, and none past the end";
    out.append(std::string(last, '!'));
    std::expected<std::uint64_t, Error> finished = out.finish();
    ASSERT_EQ(finished.has_value(), last == 1);
    if (finished) {
      EXPECT_EQ(*finished, 16u);
      EXPECT_TRUE(window == testing::binaryBytes(15) + "!");
    }
  }
}

TEST(PieceWriterTest, RoomIsWhatTheWindowHasLeftAndOnlyCommittedBytesAreText) {
  Recorder recorder(8);
  PieceWriter out = recorder.writer();
  out.append("abcd");
  std::span<char> room = out.room();
  ASSERT_EQ(room.size(), 4u);
  std::memcpy(room.data(), "efgh", 4);
  out.commit(2);
  EXPECT_EQ(out.room().size(), 2u);
  out.append("ijklm");  // Fills the window, which goes on whole.
  EXPECT_EQ(recorder.pieces, std::vector<std::string>{"abcdefij"});
  EXPECT_EQ(out.room().size(), 5u);
  EXPECT_EQ(out.finish().value_or(0), 11u);
  EXPECT_EQ(recorder.all(), "abcdefijklm");
}

}  // namespace
}  // namespace zarvo
