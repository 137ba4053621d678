#include "base/names_that_may_be_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Of a file, a directory, a FIFO and links to each (one dangling), only the links are
// named; a directory that cannot be listed names none, so that any name may be one.
TEST(NamesThatMayBeLinksTest, NamesTheLinksOnlyAndNoneWhereTheDirectoryCannotBeRead) {
  testing::TemporaryDirectory directory;
  const fs::path at = directory.path();
  std::ofstream(at / "file") << "x";
  fs::create_directory(at / "directory");
  ASSERT_EQ(::mkfifo((at / "fifo").c_str(), 0600), 0);
  fs::create_symlink("file", at / "to file");
  fs::create_directory_symlink("directory", at / "to directory");
  fs::create_symlink("nowhere", at / "dangling");
  EXPECT_EQ(namesThatMayBeLinks(at.string()), (std::set<std::string>{"dangling", "to directory", "to file"}));

  const struct {
    const char* what;
    fs::path directory;
    std::optional<std::set<std::string>> names;
  } cases[] = {
      {"missing", at / "missing", std::nullopt},
      {"a file", at / "file", std::nullopt},
      {"a link to a directory, which is followed", at / "to directory", std::set<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(namesThatMayBeLinks(c.directory.string()), c.names);
  }
}

}  // namespace
}  // namespace zarvo
