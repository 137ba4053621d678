#include "platform/json_serialization.h"

#include <algorithm>
#include <memory>
#include <string>

#include "io/file_io.h"
#include "io/json_escape.h"
#include "io/json_text.h"
#include "io/large_buffer.h"
#include "platform/data_from_source.h"
#include "platform/foundation_file_system.h"

namespace zarvo {

std::uint64_t encodedStringSize(std::string_view text) {
  return jsonStringSizeUnchecked(text) + 1;  // and the comma
}

namespace {

// A MiB: few write calls, and little memory whatever the document's size.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The text of a document whose strings have been checked, made each time it is asked
// for. Holds the document (a nlohmann/json one or a `JSONObject`), which nothing changes
// any more, so any number of reads may run at once.
template <typename Document>
class JSONTextSource final : public DataSource {
 public:
  JSONTextSource(Document document, std::uint64_t size) : document_(std::move(document)), size_(size) {}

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
    std::shared_ptr<FileSystem> files = foundationFileSystem();
    return writeNewFile(*files, path, [&](int fd) {
      // No larger than the text: the manifest of a typical share takes a few hundred
      // bytes, where a MiB is a mapping of its own, made and unmade.
      const auto windowSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(size_, 1, kPiece));
      auto window = std::make_unique_for_overwrite<char[]>(windowSize);
      PieceWriter out({window.get(), windowSize},
                      [&](std::string_view piece) { return writeAll(*files, fd, piece, path); });
      writeJSONText(document_, out);
      return out.finish();
    });
  }

 private:
  const Document document_;
  const std::uint64_t size_;
};

template <typename Document>
std::optional<Data> encoded(Document document) {
  std::optional<std::uint64_t> size = jsonTextSize(document);
  if (!size) return std::nullopt;
  return dataFromSource(std::make_shared<JSONTextSource<Document>>(std::move(document), *size));
}

}  // namespace

std::optional<Data> NSJSONSerialization::dataWithJSONObject(nlohmann::json object) {
  return encoded(std::move(object));
}

std::optional<Data> NSJSONSerialization::dataWithJSONObject(JSONObject object) { return encoded(std::move(object)); }

}  // namespace zarvo
