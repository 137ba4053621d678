// `Data`: an immutable byte buffer that can be shared without copying its bytes.
//
// A share can carry attachments of several gigabytes, so a buffer never copies what it
// is given: it holds the bytes' owner (a vector, a string, a memory mapping) by
// `std::shared_ptr` and a view of the bytes. Copying a `Data` copies the reference, not
// the bytes, and the bytes live until the last copy lets go. Safe to read from several
// threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class URL;

class Data {
 public:
  // An empty buffer (zero bytes; present, not absent).
  Data() = default;

  // Takes ownership of the bytes without copying them.
  static Data fromVector(std::vector<std::byte> bytes);
  static Data fromString(std::string bytes);
  // Copies `bytes`; for small literals and tests.
  static Data copyOf(std::string_view bytes);
  // Maps a regular file read-only, or reads anything else (a pipe, a terminal) to its
  // end once. Fails with a message naming the path and the reason.
  struct ReadError {
    std::string message;
  };
  static Data contentsOfFile(const std::filesystem::path& path, std::optional<ReadError>& error);
  // The same for an open descriptor (standard input): mapped when it is a regular file
  // read from its start, else read to its end.
  static Data contentsOfDescriptor(int fd, std::optional<ReadError>& error);

  std::span<const std::byte> bytes() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Writes the bytes straight into the file under its final name, creating it or
  // replacing what is there (not atomic: no temporary file is moved into place). True on
  // success; on failure whatever was written stays.
  bool writeToURL(const URL& url) const;

 private:
  Data(std::shared_ptr<const void> owner, std::span<const std::byte> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  std::shared_ptr<const void> owner_;
  std::span<const std::byte> bytes_;
};

}  // namespace zarvo
