#include "receive/sweep_share_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>

#include "handoff/manifest_reader.h"
#include "handoff/share_files.h"
#include "platform/displayed.h"
#include "receive/manifest_file.h"
#include "receive/share_directory_handle.h"

namespace zarvo {
namespace {

struct DirectoryStreamCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

struct Entry {
  std::string name;
  dev_t device;
  ino_t inode;
  bool old;
};

// Whether a file last modified at `modified` is older than `age` at `now`, exactly and
// without overflow whatever the times (a modification time far in the past or the
// future, an age up to seconds::max()): an age larger than any file's is no file's.
// `age` is not negative.
bool isOlder(const timespec& now, const timespec& modified, std::chrono::seconds age) {
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(std::int64_t{now.tv_sec}, std::int64_t{modified.tv_sec}, &seconds)) {
    // Beyond 64 bits: older than any age when modified before 1970, else in the future.
    return modified.tv_sec < 0;
  }
  if (seconds != age.count()) return seconds > age.count();
  return now.tv_nsec > modified.tv_nsec;
}

// The names in the directory that carry the extension's names and are regular files
// of this user, manifests and stored copies apart.
std::expected<void, Error> listEntries(const ShareDirectoryHandle& directory, std::chrono::seconds olderThan,
                                       std::vector<Entry>& manifests, std::vector<Entry>& copies) {
  // A directory stream of its own, on a descriptor of its own: reading it moves the
  // descriptor's offset.
  int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, DirectoryStreamCloser> stream(fd >= 0 ? ::fdopendir(fd) : nullptr);
  if (!stream) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(Error::fromErrno("the share directory " + displayed(directory.path()), error));
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (errno = 0; dirent* entry = ::readdir(stream.get()); errno = 0) {
    std::string name = entry->d_name;
    bool manifest = isManifestFileName(name);
    if (!manifest && !isStoredFileName(name)) continue;
    std::optional<struct stat> status = directory.regularFileOfThisUser(name);
    if (!status) continue;
    Entry listed{std::move(name), status->st_dev, status->st_ino, isOlder(now, status->st_mtim, olderThan)};
    (manifest ? manifests : copies).push_back(std::move(listed));
  }
  if (errno != 0) return std::unexpected(Error::fromErrno("the share directory " + displayed(directory.path()), errno));
  return {};
}

// The stored copies in the share directory that the manifest `name` lists; none when it
// cannot be read, but a failure when memory ran out: a share being handed off may list
// old copies, which must not go as left behind.
std::expected<std::set<std::string>, Error> listedCopies(ShareDirectoryHandle& directory, const std::string& name) {
  std::set<std::string> listed;
  const std::string shown = "manifest " + displayed(directory.pathOf(name));
  std::expected<ManifestFile, Error> file = readManifestFile(directory, name, shown);
  if (!file && file.error().errorNumber() == ENOMEM) return std::unexpected(file.error());
  if (!file) return listed;
  std::expected<ManifestContents, Error> contents = parseManifest(file->bytes);
  if (!contents && contents.error().errorNumber() == ENOMEM) {
    return std::unexpected(notEnoughMemoryToRead(shown, file->bytes.size()));
  }
  if (!contents) return listed;
  for (const std::string& path : contents->files) {
    PathParts parts = splitPath(path);
    if (isStoredFileName(parts.name) && directory.isThisDirectory(parts.directory)) listed.insert(parts.name);
  }
  return listed;
}

}  // namespace

std::expected<std::vector<std::string>, Error> sweepShareDirectory(std::chrono::seconds olderThan) {
  if (olderThan < std::chrono::seconds::zero()) {
    return std::unexpected(Error::refusal("sweep", "the age " + std::to_string(olderThan.count()) + " s is negative"));
  }
  std::expected<ShareDirectoryHandle, Error> directory = ShareDirectoryHandle::open();
  if (!directory) {
    if (directory.error().kind() == Error::Kind::refusal) return std::vector<std::string>{};  // None: nothing to sweep.
    return std::unexpected(directory.error());
  }
  std::vector<Entry> manifests, copies;
  if (std::expected<void, Error> listed = listEntries(*directory, olderThan, manifests, copies); !listed) {
    return std::unexpected(listed.error());
  }

  std::set<std::string> keptByYoungManifests, listedByAny, listedByOld;
  for (const Entry& manifest : manifests) {
    std::expected<std::set<std::string>, Error> copiesOfManifest = listedCopies(*directory, manifest.name);
    if (!copiesOfManifest) return std::unexpected(copiesOfManifest.error());
    const std::set<std::string>& listed = *copiesOfManifest;
    listedByAny.insert(listed.begin(), listed.end());
    (manifest.old ? listedByOld : keptByYoungManifests).insert(listed.begin(), listed.end());
  }

  std::vector<std::string> removed;
  // Removes `entry` if it is still the file that was listed.
  auto remove = [&](const Entry& entry) -> std::expected<void, Error> {
    std::optional<struct stat> now = directory->regularFileOfThisUser(entry.name);
    if (!now || now->st_dev != entry.device || now->st_ino != entry.inode) return {};
    if (::unlinkat(directory->fd(), entry.name.c_str(), 0) != 0) {
      // Removed meanwhile by another sweep or a consume: not this sweep's to report.
      if (errno == ENOENT) return {};
      return std::unexpected(Error::fromErrno(displayed(directory->pathOf(entry.name)), errno));
    }
    removed.push_back(directory->pathOf(entry.name));
    return {};
  };
  for (const Entry& manifest : manifests) {
    if (!manifest.old) continue;
    if (std::expected<void, Error> done = remove(manifest); !done) return std::unexpected(done.error());
  }
  for (const Entry& copy : copies) {
    bool goesWithAnOldManifest = listedByOld.contains(copy.name);
    bool leftBehind = copy.old && !listedByAny.contains(copy.name);
    if (keptByYoungManifests.contains(copy.name) || !(goesWithAnOldManifest || leftBehind)) continue;
    if (std::expected<void, Error> done = remove(copy); !done) return std::unexpected(done.error());
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace zarvo
