#include "receiver/manifest_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "base/displayed.h"
#include "base/system.h"

namespace zarvo {
namespace {

// What a file that is not a regular file is, for a refusal.
const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a claim is refused while another process holds the share.
constexpr const char* kBeingTakenByAnotherReceiver = "the share is being taken by another receiver";

std::string tooLarge(std::uint64_t largest) {
  return "larger than a manifest may be (" + std::to_string(largest) + " bytes)";
}

}  // namespace

Error refusalOfManyNames(const std::string& shownAs, const std::string& path, std::uint64_t names) {
  return Error::refusal(shownAs, "has " + std::to_string(names) +
                                     " names (hard links), and a share is taken once, so it is not taken while another "
                                     "name could take it again: remove its other names (a hard-link backup such as "
                                     "cp -al of the home makes them; find -samefile " +
                                     displayed(path) + " finds them), then receive it; nothing was removed");
}

Error notEnoughMemoryToRead(const std::string& shownAs, std::uint64_t size) {
  return Error("", "not enough memory to read the " + shownAs + " (" + std::to_string(size) + " bytes)", ENOMEM);
}

std::expected<ManifestFile, Error> ManifestFile::open(const ShareDirectoryHandle& directory, const std::string& name,
                                                      std::string shownAs, ManifestNames names, std::uint64_t largest) {
  auto refused = [&shownAs](std::string why) { return std::unexpected(Error::refusal(shownAs, std::move(why))); };

  // Looked at before it is opened, so that opening cannot have an effect of its own (a
  // FIFO's writer let through, a device's open).
  std::expected<struct stat, Error> looked =
      system::fstatat(directory.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, shownAs);
  if (!looked && looked.error().errorNumber() == ENOENT) return refused("does not exist");
  if (!looked) return std::unexpected(looked.error());
  const struct stat seen = *looked;
  if (!S_ISREG(seen.st_mode)) return refused(std::string("is ") + kindOf(seen.st_mode) + ", not a regular file");

  std::expected<FileDescriptor, Error> opened = system::openat(
      directory.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, shownAs);
  if (!opened && opened.error().errorNumber() == ELOOP) return refused("is a symbolic link, not a regular file");
  if (!opened && opened.error().errorNumber() == ENOENT) return refused("does not exist");
  if (!opened) return std::unexpected(opened.error());
  FileDescriptor file = std::move(*opened);
  // What was opened is what counts: checked again, by descriptor.
  std::expected<struct stat, Error> checked = system::fstat(file.get(), shownAs);
  if (!checked) return std::unexpected(checked.error());
  const struct stat status = *checked;
  if (status.st_dev != seen.st_dev || status.st_ino != seen.st_ino || !S_ISREG(status.st_mode)) {
    return refused("was replaced while it was opened");
  }
  // Before anything else is asked of the file: whoever made a second name (a user's ln,
  // a backup), a share is taken once.
  if (names == ManifestNames::exactlyOne && status.st_nlink != 1) {
    return std::unexpected(refusalOfManyNames(shownAs, directory.pathOf(name), status.st_nlink));
  }
  if (status.st_uid != ::geteuid()) {
    return refused("belongs to user " + std::to_string(status.st_uid) + ", not to this user (user " +
                   std::to_string(::geteuid()) + ")");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused("can be written by others than its owner (mode " + octal(status.st_mode) + ")");
  }
  if (static_cast<std::uint64_t>(status.st_size) > largest) {
    return refused("is " + std::to_string(status.st_size) + " bytes, " + tooLarge(largest));
  }
  return ManifestFile(std::move(file), name, std::move(shownAs), status, largest);
}

std::expected<ShareClaim, Error> ManifestFile::claim(const ShareDirectoryHandle& directory) {
  const std::string notClaimed = shownAs_ + ": cannot be claimed";
  if (std::expected<void, Error> locked = system::flock(file_.get(), LOCK_EX | LOCK_NB, notClaimed); !locked) {
    if (locked.error().errorNumber() == EWOULDBLOCK) {
      return std::unexpected(Error(shownAs_, kBeingTakenByAnotherReceiver, EWOULDBLOCK).asRefusal());
    }
    return std::unexpected(locked.error());
  }
  // The lock may have come only once another receiver consumed the share and let go: the
  // file is then unlinked, or another stands at its name.
  std::expected<struct stat, Error> claimed = system::fstat(file_.get(), "");
  std::expected<struct stat, Error> linked =
      claimed ? system::fstatat(directory.fd(), name_.c_str(), AT_SYMLINK_NOFOLLOW, "") : claimed;
  bool gone = !claimed || claimed->st_nlink == 0 || !linked || linked->st_dev != claimed->st_dev ||
              linked->st_ino != claimed->st_ino;
  if (gone) {
    return std::unexpected(Error(shownAs_, "is gone: the share was consumed or removed already", ENOENT).asRefusal());
  }
  // A descriptor of the claim's own on the same open file description, which is what
  // holds the lock: the lock stays while either is open.
  std::expected<int, Error> held = system::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0, notClaimed);
  if (!held) return std::unexpected(held.error());
  return ShareClaim(*held);
}

std::expected<std::string, Error> ManifestFile::read() {
  const std::uint64_t size = static_cast<std::uint64_t>(status_.st_size);
  std::string bytes;
  try {
    // Read to its end whatever its size said, but never past the limit: it may have grown.
    bytes.resize(static_cast<std::size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemoryToRead(shownAs_, size));
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > largest_) {
        return std::unexpected(Error::refusal(shownAs_, "grew " + tooLarge(largest_) + " while it was read"));
      }
      try {
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, largest_ + 1)));
      } catch (const std::bad_alloc&) {
        return std::unexpected(notEnoughMemoryToRead(shownAs_, filled));
      }
    }
    std::expected<std::size_t, Error> count =
        system::read(file_.get(), bytes.data() + filled, bytes.size() - filled, shownAs_);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    filled += *count;
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<ManifestContents, Error> ManifestFile::contents() {
  std::expected<std::string, Error> bytes = read();
  if (!bytes) return std::unexpected(bytes.error());
  std::expected<ManifestContents, Error> contents = parseManifest(*bytes);
  if (!contents && contents.error().errorNumber() == ENOMEM) {
    return std::unexpected(notEnoughMemoryToRead(shownAs_, bytes->size()));
  }
  if (!contents) return std::unexpected(contents.error().named(shownAs_).asRefusal());
  return contents;
}

}  // namespace zarvo
