/*
 * Turns a hand-off link, or the path of a manifest, into a ReceivedShare. A link is reduced to its
 * manifest path, and from there both entry points run the same steps: checks on the path's text,
 * opening the share directory, comparing resolved directories, opening the manifest, claiming it
 * and only then reading it. The first step that fails ends the call with its error. Memory running
 * out in those steps is caught in one place, around all of them.
 */
#include "receiver/receive_share.h"

#include <cerrno>
#include <new>
#include <set>

#include "base/displayed.h"
#include "base/system.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_reader.h"
#include "handoff_format/share_files.h"
#include "receiver/manifest_file.h"
#include "receiver/share_directory_handle.h"

namespace zarvo {
namespace {

// Paths are shown in refusals up to this many bytes.
constexpr std::size_t kLongestShownPath = 300;

std::unexpected<Error> refused(const std::string& what, std::string why) {
  return std::unexpected(Error::refusal(what, std::move(why)));
}

// receiveManifest, but for running out of memory, which throws.
std::expected<ReceivedShare, Error> receiveManifestOrThrow(std::string_view manifestPath) {
  const std::string shown = "manifest " + displayedAtMost(manifestPath, kLongestShownPath);
  if (manifestPath.empty() || manifestPath.front() != '/') return refused(shown, "is not an absolute path");
  // The directory part is later passed on as a C string, which ends at the first NUL, so what was
  // checked and what was resolved could differ.
  if (manifestPath.find('\0') != std::string_view::npos) return refused(shown, "holds a NUL byte");
  PathParts parts = splitPath(manifestPath);
  if (!isManifestFileName(parts.name)) return refused(shown, "is not named share-<UUID>.json");

  std::expected<ShareDirectoryHandle, Error> directory = ShareDirectoryHandle::open();
  // Passed on as it is, so that a refusal stays a refusal and a failure stays a failure.
  if (!directory) return std::unexpected(directory.error());
  std::expected<std::string, Error> resolved = system::realpath(parts.directory.c_str(), "");
  if (!resolved) {
    return refused(shown, "lies in " + displayedAtMost(parts.directory, kLongestShownPath) +
                              ", which cannot be resolved: " + resolved.error().why());
  }
  if (*resolved != directory->path()) {
    return refused(shown, "lies in " + displayedAtMost(*resolved, kLongestShownPath) + ", not in the share directory " +
                              displayedAtMost(directory->path(), kLongestShownPath));
  }

  std::expected<ManifestFile, Error> file = ManifestFile::open(*directory, parts.name, shown);
  if (!file) return std::unexpected(file.error());
  // Claimed before a byte is read, and so before anyone is handed the share.
  std::expected<ShareClaim, Error> claim = file->claim(*directory);
  if (!claim) return std::unexpected(claim.error());
  std::expected<ManifestContents, Error> contents = file->contents();
  if (!contents) return std::unexpected(contents.error());

  // Texts and links are moved over whole, while the files wait for the loop below, which has to
  // look at each path. The claim moves into the result and so outlives `file`.
  ReceivedShare share{
      .manifestPath = std::string(manifestPath),
      .files = {},
      .texts = std::move(contents->texts),
      .links = std::move(contents->links),
      .location = {.directory = directory->path(),
                   .manifestName = parts.name,
                   .directoryDevice = directory->device(),
                   .directoryInode = directory->inode(),
                   .manifestDevice = file->device(),
                   .manifestInode = file->inode(),
                   .storedCopies = {}},
      .claim = std::move(*claim),
  };
  share.files.reserve(contents->files.size());
  // Two listed paths may name one copy, such as X.png and ./X.png in the share directory: both
  // stay in `files`, but `storedCopies` gets the name once.
  std::set<std::string> copiesSeen;
  for (std::string& path : contents->files) {
    // Looked up before the path is moved from at the end of the loop.
    std::optional<std::pair<std::string, FileIdentity>> copy = directory->storedCopyAt(path);
    if (copy && copiesSeen.insert(copy->first).second) {
      share.location.storedCopies.push_back(
          {.name = copy->first, .device = copy->second.device, .inode = copy->second.inode});
    }
    share.files.push_back({std::move(path), copy.has_value()});
  }
  return share;
}

}  // namespace

std::expected<ReceivedShare, Error> receiveShare(std::string_view link) {
  std::expected<std::string, Error> manifestPath = manifestPathOfHandOffLink(link);
  if (!manifestPath) return std::unexpected(manifestPath.error().asRefusal());
  return receiveManifest(*manifestPath);
}

std::expected<ReceivedShare, Error> receiveManifest(std::string_view manifestPath) {
  // The share's strings may take many times the manifest's bytes (a string object for
  // each "" of three bytes): running out of memory is a failure to report, never an
  // exception through the caller.
  try {
    return receiveManifestOrThrow(manifestPath);
  } catch (const std::bad_alloc&) {
    // Built directly rather than with refused(), so it is a failure carrying ENOMEM.
    return std::unexpected(Error(
        "", "not enough memory to read the manifest " + displayedAtMost(manifestPath, kLongestShownPath), ENOMEM));
  }
}

}  // namespace zarvo
