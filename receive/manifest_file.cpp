#include "receive/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "handoff/manifest.h"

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

}  // namespace

Error notEnoughMemoryToRead(const std::string& shownAs, std::uint64_t size) {
  return Error("", "not enough memory to read the " + shownAs + " (" + std::to_string(size) + " bytes)", ENOMEM);
}

std::expected<ManifestFile, Error> readManifestFile(const ShareDirectoryHandle& directory, const std::string& name,
                                                           const std::string& shownAs) {
  auto refused = [&shownAs](std::string why) { return std::unexpected(Error::refusal(shownAs, std::move(why))); };
  auto failed = [&shownAs](int errorNumber) { return std::unexpected((Error::fromErrno(shownAs, errorNumber))); };

  // Looked at before it is opened, so that opening cannot have an effect of its own (a
  // FIFO's writer let through, a device's open).
  struct stat seen {};
  if (::fstatat(directory.fd(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return refused("does not exist");
    return failed(errno);
  }
  if (!S_ISREG(seen.st_mode)) return refused(std::string("is ") + kindOf(seen.st_mode) + ", not a regular file");

  FileDescriptor file(::openat(directory.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return refused("is a symbolic link, not a regular file");
    if (errno == ENOENT) return refused("does not exist");
    return failed(errno);
  }
  // What was opened is what counts: checked again, by descriptor.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failed(errno);
  if (status.st_dev != seen.st_dev || status.st_ino != seen.st_ino || !S_ISREG(status.st_mode)) {
    return refused("was replaced while it was opened");
  }
  if (status.st_uid != ::geteuid()) {
    return refused("belongs to user " + std::to_string(status.st_uid) + ", not to this user (user " +
                   std::to_string(::geteuid()) + ")");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused("can be written by others than its owner (mode " + octal(status.st_mode) + ")");
  }
  if (static_cast<std::uint64_t>(status.st_size) > kLargestManifestSize) {
    return refused("is " + std::to_string(status.st_size) + " bytes, larger than a manifest may be (" +
                   std::to_string(kLargestManifestSize) + " bytes)");
  }

  ManifestFile manifest{.bytes = {}, .device = status.st_dev, .inode = status.st_ino, .modified = status.st_mtim};
  try {
    // Read to its end whatever its size said, but never past the limit: it may have grown.
    manifest.bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemoryToRead(shownAs, static_cast<std::uint64_t>(status.st_size)));
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == manifest.bytes.size()) {
      if (filled > kLargestManifestSize) return refused("grew larger than a manifest may be while it was read");
      try {
        manifest.bytes.resize(std::min<std::size_t>(manifest.bytes.size() * 2, kLargestManifestSize + 1));
      } catch (const std::bad_alloc&) {
        return std::unexpected(notEnoughMemoryToRead(shownAs, filled));
      }
    }
    ssize_t count = ::read(file.get(), manifest.bytes.data() + filled, manifest.bytes.size() - filled);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    filled += static_cast<std::size_t>(count);
  }
  manifest.bytes.resize(filled);
  return manifest;
}

}  // namespace zarvo
