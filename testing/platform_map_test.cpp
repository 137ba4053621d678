// The macOS map (platform/README.md) against platform/ and base/ themselves: every file
// of the two folders is named in it, and every header it names is there, so that a header added, renamed
// or removed without the map saying what it stands for fails here. Tests are named in
// the map as a group (`*_test.cpp`), so they are not looked for one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Every name the text writes in backquotes.
std::set<std::string> quotedNames(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('`'); open != std::string_view::npos; open = text.find('`', open)) {
    std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return names;
}

TEST(PlatformMapTest, QuotedNamesAreTheTextBetweenBackquotes) {
  EXPECT_EQ(quotedNames("`url.h` (`url.cpp`) and `a b`"), (std::set<std::string>{"url.h", "url.cpp", "a b"}));
  EXPECT_EQ(quotedNames("no names, and an `unclosed one"), std::set<std::string>{});
}

// The map covers platform/ and base/: a file of platform/ is named as it is, one of base/
// with its folder ("base/url.h").
TEST(PlatformMapTest, TheMapNamesEveryFileOfTheFolderAndNoHeaderThatIsGone) {
  const fs::path source(ZARVO_SOURCE_DIRECTORY);
  std::ifstream stream(source / "platform" / "README.md");
  ASSERT_TRUE(stream) << source / "platform" / "README.md";
  std::ostringstream text;
  text << stream.rdbuf();
  const std::set<std::string> named = quotedNames(text.str());

  std::set<std::string> files;  // As the map names them.
  for (const char* folder : {"platform", "base"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(source / folder)) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      if (name == "README.md" || name == "CMakeLists.txt" || name.ends_with("_test.cpp")) continue;
      files.insert(std::string(folder) == "platform" ? name : std::string(folder) + "/" + name);
    }
  }
  ASSERT_TRUE(files.contains("base/url.h")) << "base/ was not found in " << source;
  ASSERT_TRUE(files.contains("main_queue.h")) << "platform/ was not found in " << source;
  for (const std::string& file : files) {
    EXPECT_TRUE(named.contains(file)) << "platform/README.md does not name `" << file << "`";
  }
  for (const std::string& name : named) {
    bool header = name.ends_with(".h") && (name.find('/') == std::string::npos || name.starts_with("base/"));
    if (header) {
      EXPECT_TRUE(files.contains(name)) << "platform/README.md names `" << name << "`, which is not there";
    }
  }
}

}  // namespace
}  // namespace zarvo
