// One manifest file of the opened share directory: opened with every check that a file
// named by a hostile link must pass before a byte of it is read, claimed for the one
// receiver that takes its share, and read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "handoff_format/manifest.h"
#include "handoff_format/manifest_reader.h"
#include "receiver/share_claim.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {

// The failure of a manifest that memory ran out for, of `size` bytes: "not enough memory
// to read the " + `shownAs` + " (`size` bytes)", with errno ENOMEM.
Error notEnoughMemoryToRead(const std::string& shownAs, std::uint64_t size);

// Whether a manifest with more than one name is opened: a share is taken once, and a
// second name (a hard link) would let it be taken again under that name, so a share is
// received only from a manifest of one name; what other manifests list is read from
// each whatever its names, so that what it lists is kept for it.
enum class ManifestNames { exactlyOne, any };

// The refusal of the manifest at `path` (shown as `shownAs`) that has `names` names.
Error refusalOfManyNames(const std::string& shownAs, const std::string& path, std::uint64_t names);

class ManifestFile {
 public:
  // Opens the manifest `name` in `directory`. Refused unless it is, at the moment it is
  // opened, a regular file (not a symbolic link: it is looked at and opened without
  // following one; a FIFO, socket or device is never opened at all) of one name (unless
  // `names` is `any`: checked first, on the descriptor opened), owned by this user, not
  // writable by group or others, and no larger than `largest` bytes (the size limit of
  // every manifest; smaller only in tests). `shownAs` names the file in errors. The
  // descriptor is closed on exec, so that no program the receiver runs inherits it (or
  // a claim on it). Any thread.
  static std::expected<ManifestFile, Error> open(const ShareDirectoryHandle& directory, const std::string& name,
                                                 std::string shownAs, ManifestNames names = ManifestNames::exactlyOne,
                                                 std::uint64_t largest = kLargestManifestSize);

  // Claims the share for this process with an exclusive flock(2) on the open descriptor,
  // without waiting; the claim holds it until the claim goes or the process ends.
  // Refused, with errno EWOULDBLOCK and "the share is being taken by another receiver",
  // while another open description holds the lock (another receiver, or a sweep about
  // to remove it). Refused as gone, with errno ENOENT, when the claimed file is no
  // longer the one at its name in `directory`: another receiver consumed it (or a sweep
  // removed it) before giving up its claim, or it was replaced. A failure when the lock
  // cannot be had for another reason.
  std::expected<ShareClaim, Error> claim(const ShareDirectoryHandle& directory);

  // All of its bytes, read to the end whatever its size was at `open`, and refused when it
  // grows larger than `largest` while it is read. When there is not enough memory for
  // them, a failure, `notEnoughMemoryToRead`.
  std::expected<std::string, Error> read();

  // What it lists, read as `read` reads it and parsed strictly (manifest_reader.h): a
  // manifest not of the extension's form is a refusal naming the file; running out of
  // memory, a failure, `notEnoughMemoryToRead`.
  std::expected<ManifestContents, Error> contents();

  std::uint64_t device() const { return status_.st_dev; }
  std::uint64_t inode() const { return status_.st_ino; }
  // How errors name it: the `shownAs` it was opened with.
  const std::string& shownAs() const { return shownAs_; }

 private:
  ManifestFile(FileDescriptor file, std::string name, std::string shownAs, const struct stat& status,
               std::uint64_t largest)
      : file_(std::move(file)),
        name_(std::move(name)),
        shownAs_(std::move(shownAs)),
        status_(status),
        largest_(largest) {}

  FileDescriptor file_;
  std::string name_;
  std::string shownAs_;
  struct stat status_;  // As opened.
  std::uint64_t largest_;
};

}  // namespace zarvo
