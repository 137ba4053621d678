// What the receiving side's tests share: a temporary data home with its share
// directory, manifests and stored copies written into it as the extension writes them
// (or as a hostile program might), shares made by the extension itself, and a snapshot
// of the whole tree to show that a refusal removed or changed nothing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_schema.h"
#include "handoff_format/share_files.h"
#include "testing/temporary_data_home.h"

namespace zarvo::testing {

class ShareDirectoryFixture : public ::testing::Test {
 protected:
  ShareDirectoryFixture();

  // The compact manifest the extension would write for these lists.
  static std::string manifestBytes(const std::vector<std::string>& files, const std::vector<std::string>& texts,
                                   const std::vector<std::string>& links);
  // `{"version":1,`: how a manifest of `version` begins, for bytes a test writes itself.
  static std::string manifestOpening(std::int64_t version = kManifestVersion) {
    return "{\"" + std::string(kManifestVersionKey) + "\":" + std::to_string(version) + ",";
  }

  // Writes `bytes` as `directory`/`name` with `mode` (0600, as the extension does).
  static std::filesystem::path writeFile(const std::filesystem::path& directory, const std::string& name,
                                         const std::string& bytes, mode_t mode = 0600);

  // A manifest named as the extension names it, in the share directory (or elsewhere).
  std::filesystem::path writeManifest(const std::string& bytes) const { return writeManifestIn(share, bytes); }
  static std::filesystem::path writeManifestIn(const std::filesystem::path& directory, const std::string& bytes) {
    return writeFile(directory, newManifestFileName(), bytes);
  }
  // A stored copy named as the extension names it.
  std::filesystem::path writeStoredCopy(const std::string& extension, const std::string& bytes) const {
    return writeFile(share, newStoredFileName(extension), bytes);
  }

  // Sets the modification time of `path` (not following a symbolic link) to `age` ago.
  static void age(const std::filesystem::path& path, std::chrono::seconds age);

  // The hand-off link the extension would open for `manifest`; empty, failing the test,
  // when there is none.
  static std::string linkTo(const std::filesystem::path& manifest);

  // A share made by the extension under the substitute host: the user's file `userFile`,
  // a raw data attachment stored as a copy, a text and a link. Returns its link.
  std::string shareThroughTheExtension(const std::filesystem::path& userFile, const std::string& text);

  // Every entry below the data home: its kind, size, mode, owner, inode, modification
  // time and a link's target, by relative path.
  std::map<std::string, std::string> snapshot() const { return snapshotOf(home.dataHome()); }
  // The same of every entry below `root`.
  static std::map<std::string, std::string> snapshotOf(const std::filesystem::path& root);

  TemporaryDataHome home;
  const std::filesystem::path share = home.shareDirectory();
  const std::filesystem::path outside = home.dataHome() / "outside";
};

}  // namespace zarvo::testing
