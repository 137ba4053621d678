#include "platform/json_serialization.h"

#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/json_escape.h"
#include "platform/json_text.h"
#include "platform/large_buffer.h"

namespace zarvo {

std::uint64_t encodedStringSize(std::string_view text) {
  return jsonStringSizeUnchecked(text) + 1;  // and the comma
}

namespace {

// A MiB: few write calls, and little memory whatever the document's size.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The text of a document whose strings have been checked, made each time it is asked
// for. Holds the document, which nothing changes any more, so any number of reads may
// run at once.
class JSONTextSource final : public DataSource {
 public:
  JSONTextSource(nlohmann::json document, std::uint64_t size) : document_(std::move(document)), size_(size) {}

  std::expected<std::string, Error> readAll() override {
    std::string text;
    reserveLargeBuffer(text, static_cast<std::size_t>(size_));
    std::expected<std::uint64_t, Error> written;
    text.resize_and_overwrite(static_cast<std::size_t>(size_), [&](char* bytes, std::size_t size) {
      PieceWriter out({bytes, size});
      writeJSONText(document_, out);
      written = out.finish();
      return written ? static_cast<std::size_t>(*written) : 0;
    });
    if (!written) return std::unexpected(written.error());
    return text;
  }

  std::expected<std::uint64_t, Error> writeTo(const std::filesystem::path& path) override {
    return writeNewFile(path, [&](int fd) {
      auto window = std::make_unique_for_overwrite<char[]>(kPiece);
      PieceWriter out({window.get(), kPiece}, [&](std::string_view piece) { return writeAll(fd, piece, path); });
      writeJSONText(document_, out);
      return out.finish();
    });
  }

 private:
  const nlohmann::json document_;
  const std::uint64_t size_;
};

}  // namespace

std::optional<Data> NSJSONSerialization::dataWithJSONObject(nlohmann::json object) {
  std::optional<std::uint64_t> size = jsonTextSize(object);
  if (!size) return std::nullopt;
  return Data::fromSource(std::make_shared<JSONTextSource>(std::move(object), *size));
}

}  // namespace zarvo
