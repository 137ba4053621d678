// The receiving side's share-directory fixture: files written as the extension writes
// them, shares made by the extension itself, snapshots: see share_directory_fixture.h.
#include "testing/share_directory_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/stored_copy_holds.h"
#include "handoff_format/manifest.h"
#include "platform/json_serialization.h"
#include "testing/run_extension.h"

namespace zarvo::testing {

namespace fs = std::filesystem;

ShareDirectoryFixture::ShareDirectoryFixture() {
  fs::create_directories(share);
  fs::permissions(share, fs::perms::owner_all);
  // As the first consume or sweep leaves it, so that a snapshot taken before one shows
  // what it removed or changed, not the lock file it made.
  writeFile(share, std::string(kStoredCopyHoldsFileName), "");
  fs::create_directories(outside);
}

std::string ShareDirectoryFixture::manifestBytes(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& links) {
  std::optional<Data> data = NSJSONSerialization::dataWithJSONObject(manifestObject({files, texts, links}));
  EXPECT_TRUE(data) << "the manifest could not be encoded";
  if (!data) return {};
  return std::string(data->contents().value_or(""));
}

fs::path ShareDirectoryFixture::writeFile(const fs::path& directory, const std::string& name, const std::string& bytes,
                                          mode_t mode) {
  fs::path path = directory / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
  return path;
}

void ShareDirectoryFixture::age(const fs::path& path, std::chrono::seconds age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[1].tv_sec -= static_cast<time_t>(age.count());
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string ShareDirectoryFixture::shareThroughTheExtension(const fs::path& userFile, const std::string& text) {
  HostScript script;
  script.inputItems = std::vector<ItemScript>{
      {.attachments = std::vector<ProviderScript>{
           ProviderScript{.types = {"public.file-url"}, .item = LoadedItem(URL::fileURLWithPath(userFile.string()))},
           ProviderScript{.types = {"public.png"}, .data = Data::copyOf("\x89PNG raw bytes")},
           ProviderScript{.types = {"public.plain-text"}, .item = LoadedItem(text)},
           ProviderScript{.types = {"public.url"}, .item = LoadedItem(*URL::fromString("https://example.com/a?b=c#d"))},
       }}};
  ExtensionRun run = runExtension(script);
  EXPECT_EQ(run.record.hostOpened.size(), 1u) << "the extension opened no link";
  return run.record.hostOpened.empty() ? std::string() : run.record.hostOpened.front();
}

std::string ShareDirectoryFixture::linkTo(const fs::path& manifest) {
  std::optional<URL> link = handOffLink(manifest.string());
  EXPECT_TRUE(link.has_value()) << "no hand-off link for " << manifest;
  return link ? link->absoluteString() : std::string();
}

std::map<std::string, std::string> ShareDirectoryFixture::snapshotOf(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    std::string description = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                              std::to_string(status.st_uid) + " " + std::to_string(status.st_ino) + " " +
                              std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    if (S_ISLNK(status.st_mode)) description += " -> " + fs::read_symlink(it->path(), error).string();
    entries[it->path().lexically_relative(root).string()] = description;
  }
  return entries;
}

}  // namespace zarvo::testing
