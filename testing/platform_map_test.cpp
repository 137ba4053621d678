// The macOS map (platform/README.md) against platform/ itself: every file of the folder
// is named in it, and every header it names is there, so that a header added, renamed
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

TEST(PlatformMapTest, TheMapNamesEveryFileOfTheFolderAndNoHeaderThatIsGone) {
  const fs::path folder = fs::path(ZARVO_SOURCE_DIRECTORY) / "platform";
  std::ifstream stream(folder / "README.md");
  ASSERT_TRUE(stream) << folder / "README.md";
  std::ostringstream text;
  text << stream.rdbuf();
  const std::set<std::string> named = quotedNames(text.str());

  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(entry.path().filename().string());
  }
  ASSERT_TRUE(files.contains("url.h")) << "platform/ was not found at " << folder;
  for (const std::string& file : files) {
    if (file == "README.md" || file.ends_with("_test.cpp")) continue;
    EXPECT_TRUE(named.contains(file)) << "platform/README.md does not name `" << file << "`";
  }
  for (const std::string& name : named) {
    if (name.ends_with(".h") && name.find('/') == std::string::npos) {
      EXPECT_TRUE(files.contains(name)) << "platform/README.md names `" << name << "`, which platform/ does not hold";
    }
  }
}

}  // namespace
}  // namespace zarvo
