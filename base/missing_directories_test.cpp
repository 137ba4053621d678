// The walk that makes the directories missing on the way to a path: what it makes and
// in which order, and how it names what stands in its way. The modes under every umask
// are io's createDirectories tests' (io/file_io_test.cpp).
#include "base/missing_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Fails the mkdir of the directory named `refused` with `error`; every other call is
// the kernel's.
class RefusingFileSystem : public FileSystem {
 public:
  RefusingFileSystem(fs::path refused, int error) : refused_(std::move(refused)), error_(error) {}
  int mkdir(const char* path, mode_t mode) override {
    if (fs::path(path) != refused_) return FileSystem::mkdir(path, mode);
    errno = error_;
    return -1;
  }

 private:
  fs::path refused_;
  int error_;
};

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(MissingDirectoriesTest, WhatIsMissingIsMadeTopFirstOrWhatStandsInTheWayIsNamed) {
  testing::TemporaryDirectory scratch;
  const fs::path root = scratch.path();
  const DirectoryNaming byPath = [](const fs::path& path) { return path.string(); };
  struct Case {
    const char* name;
    fs::path path;               // Below the scratch directory.
    const char* file;            // Below it too: a regular file put there first, or none.
    fs::path refusedMkdir;       // The one whose mkdir fails with EROFS, or none.
    std::vector<fs::path> made;  // Below it, in order.
    const char* error;           // The message's start below it ("" for none).
    int errorNumber;
  };
  const Case cases[] = {
      {"all there", ".", nullptr, {}, {}, "", 0},
      {"two missing", "a/b", nullptr, {}, {"a", "a/b"}, "", 0},
      {"a file on the way", "file/b", "file", {}, {}, "file: is not a directory", ENOTDIR},
      {"a file at the end", "c/file", "c/file", {}, {}, "c/file: is not a directory", ENOTDIR},
      {"the second refused", "d/e/f", nullptr, "d/e", {"d"}, "d/e: Read-only file system", EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != nullptr) {
      fs::create_directories((root / c.file).parent_path());
      std::ofstream(root / c.file) << "in the way";
    }
    RefusingFileSystem files(c.refusedMkdir.empty() ? fs::path() : root / c.refusedMkdir, EROFS);
    std::vector<fs::path> made;
    std::expected<void, Error> making = makeMissingDirectories(files, root / c.path, made, byPath);
    std::vector<fs::path> expected;
    for (const fs::path& one : c.made) expected.push_back(root / one);
    EXPECT_EQ(made, expected) << "made also when a later step fails";
    for (const fs::path& one : made) EXPECT_EQ(modeOf(one), 0700u) << one;
    if (*c.error == '\0') {
      EXPECT_TRUE(making) << making.error().message();
      EXPECT_TRUE(fs::is_directory(root / c.path));
      continue;
    }
    ASSERT_FALSE(making);
    EXPECT_EQ(making.error().message().rfind((root / c.error).string(), 0), 0u) << making.error().message();
    EXPECT_EQ(making.error().errorNumber(), c.errorNumber);
  }
}

}  // namespace
}  // namespace zarvo
