/*
 * Turns each directory entry that passes the name and file checks into one listed share, then
 * sorts them. Failing to open or enumerate the directory ends the listing, except that a missing
 * directory gives an empty list. An error returned for one manifest stays in that entry's `holds`,
 * and the loop goes on.
 */
#include "receiver/list_share_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <tuple>

#include "base/displayed.h"
#include "handoff_format/share_files.h"
#include "receiver/manifest_file.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {
namespace {

std::chrono::system_clock::time_point timeOf(const timespec& time) {
  // The cast is needed where the clock ticks coarser than nanoseconds, and it truncates: with
  // microsecond ticks, 5 s and 1500 ns become 5.000001 s.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// What the manifest `name` holds, read as a receiver reads it but unclaimed.
std::expected<ManifestCounts, Error> holdingsOf(const ShareDirectoryHandle& directory, const std::string& name) {
  const std::string shown = "manifest " + displayed(directory.pathOf(name));
  // The default ManifestNames::exactlyOne applies, so a manifest with a second hard link is listed
  // with a refusal as its holdings.
  std::expected<ManifestFile, Error> file = ManifestFile::open(directory, name, shown);
  if (!file) return std::unexpected(file.error());
  std::expected<ManifestContents, Error> contents = file->contents();
  if (!contents) return std::unexpected(contents.error());
  return countsOf(*contents);
}

std::expected<std::vector<WaitingShare>, Error> listOrThrow() {
  std::expected<ShareDirectoryHandle, Error> directory = ShareDirectoryHandle::open();
  if (!directory) {
    // None: nothing waits.
    if (directory.error().isRefusal() && directory.error().errorNumber() == ENOENT) return std::vector<WaitingShare>{};
    return std::unexpected(directory.error());
  }
  std::expected<std::vector<std::string>, Error> names = directory->entryNames();
  if (!names) return std::unexpected(names.error());
  std::vector<WaitingShare> waiting;
  for (const std::string& name : *names) {
    if (!isManifestFileName(name)) continue;
    std::optional<struct stat> status = directory->regularFileOfThisUser(name);
    if (!status) continue;
    // The time comes from the look above and the holdings from a later open, so a manifest removed
    // in between is still listed, with "does not exist".
    waiting.push_back({directory->pathOf(name), timeOf(status->st_mtim), holdingsOf(*directory, name)});
  }
  std::sort(waiting.begin(), waiting.end(), [](const WaitingShare& a, const WaitingShare& b) {
    return std::tie(a.modified, a.manifestPath) < std::tie(b.modified, b.manifestPath);
  });
  return waiting;
}

}  // namespace

std::expected<std::vector<WaitingShare>, Error> listShareDirectory() {
  // A directory of many large manifests may take more memory than there is: a failure
  // to report, never an exception through the caller.
  try {
    return listOrThrow();
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the partial list, freeing its memory before this Error is
    // built.
    return std::unexpected(Error("", "not enough memory to list the share directory", ENOMEM));
  }
}

}  // namespace zarvo
