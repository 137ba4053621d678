// `DataSource`: where the bytes of a `Data` come from when they are not in memory yet: a
// file, a pipe or a device, read only when the bytes are needed, or bytes made when they
// are asked for (the text of a JSON document).
//
// A source either yields all of its bytes or fails with an `Error`: it never yields a
// silently shorter or longer run of bytes. Implementations say whether they can be
// read more than once; a stream that cannot fails its second read instead of yielding
// nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace zarvo {

class DataSource {
 public:
  virtual ~DataSource() = default;

  // Reads every byte into memory. Runs on the caller's thread and may wait for the
  // bytes (a pipe whose writer is slow).
  virtual std::expected<std::string, Error> readAll() = 0;

  // Creates `path` (mode 0600) and copies every byte into it in bounded memory, never
  // holding the whole in memory. Returns the number of bytes written; on failure
  // whatever was written stays in the file. Runs on the caller's thread.
  virtual std::expected<std::uint64_t, Error> writeTo(const std::filesystem::path& path) = 0;
};

}  // namespace zarvo
