// `Data`: an immutable byte value that can be shared without copying its bytes.
//
// A buffer holds its bytes in memory (`fromString`), or stands for the bytes of a
// `DataSource` (`dataFromSource`, data_from_source.h), which are read only when they
// are needed: `contents` reads them into memory once, whichever copy asks first, while
// `writeToURL` copies them straight from the source into a file in bounded memory. To
// the code that uses it a `Data` is one value either way: every read of it gives the
// same bytes, or none at all when the source cannot give them whole.
//
// Copying a `Data` copies a reference, never the bytes. Safe to use from several
// threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

class DataSource;
class URL;

class Data {
 public:
  // An empty buffer (zero bytes; present, not absent).
  Data();

  // Takes ownership of the bytes without copying them.
  static Data fromString(std::string bytes);
  // Copies `bytes`; for small literals and tests.
  static Data copyOf(std::string_view bytes) { return fromString(std::string(bytes)); }
  // A copy that shares the bytes read so far, but reads what is still to be read on its
  // own: its bytes then belong to it alone, and `takeContents` can move them out of it
  // instead of copying them. A stream that another copy reads too gives its bytes to
  // whichever reads first, and none to the other.
  Data independentCopy() const;

  // The bytes in memory, read from the source on first use; none when the source could
  // not yield them whole. The view lives as long as any copy of this `Data`.
  std::optional<std::string_view> contents() const;

  // The bytes as a string of one's own: moved out when no other copy of this `Data`
  // exists, copied otherwise. None as for `contents`.
  std::optional<std::string> takeContents() &&;

  // Writes the bytes straight into the file under its final name, creating it (mode
  // 0600) or replacing what is there (not atomic: no temporary file is moved into
  // place). Bytes not in memory are copied from their source without being held in
  // memory. True on success; on failure whatever was written stays.
  bool writeToURL(const URL& url) const;

 private:
  struct State;
  explicit Data(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend Data dataFromSource(std::shared_ptr<DataSource> source);

  std::shared_ptr<State> state_;
};

}  // namespace zarvo
