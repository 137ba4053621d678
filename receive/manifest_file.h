// Reading one manifest file out of the opened share directory, with every check that a
// file named by a hostile link must pass before a byte of it is read.
#pragma once

#include <time.h>

#include <cstdint>
#include <expected>
#include <string>

#include "platform/error.h"
#include "receive/share_directory_handle.h"

namespace zarvo {

struct ManifestFile {
  std::string bytes;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  struct timespec modified {};
};

// The failure of a manifest that memory ran out for, of `size` bytes: "not enough memory
// to read the " + `shownAs` + " (`size` bytes)", with errno ENOMEM.
Error notEnoughMemoryToRead(const std::string& shownAs, std::uint64_t size);

// The bytes of the manifest `name` in `directory`. Refused unless it is, at the moment
// it is opened, a regular file (not a symbolic link: it is looked at and opened without
// following one; a FIFO, socket or device is never opened at all), owned by this user,
// not writable by group or others, and no larger than `kLargestManifestSize`, also
// while it is read. `shownAs` names the file in errors. When there is not enough memory
// for its bytes, a failure, `notEnoughMemoryToRead`. Any thread.
std::expected<ManifestFile, Error> readManifestFile(const ShareDirectoryHandle& directory, const std::string& name,
                                                           const std::string& shownAs);

}  // namespace zarvo
