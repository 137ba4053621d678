// A list of --files-from: its paths, in order, and the position that a refusal names.
#include "share_command/file_list.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using namespace std::string_literals;

// Each row's list goes straight to the parser, with no file or pipe. The s suffix matters: it
// keeps the NUL bytes inside a literal, where a plain one would be cut at the first.
TEST(FileListTest, PathsEndInNulAndAFaultNamesItsItemAndOffset) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> paths;
    // Matched as a part of the message, so a row may leave out its start or its tail.
    std::string refusal;  // Empty: the list is read.
  };
  // Offsets count the NUL bytes too: in "ab\0\0c\0" the first item fills bytes 0 and 1 and its NUL
  // is byte 2, so the empty second item stands at byte 3.
  const Case cases[] = {
      {"empty", "", {}, ""},
      {"one", "a\0"s, {"a"}, ""},
      {"odd names",
       "-x\0with\nnewline\0'\"q\0caf\xc3\xa9\0 \0"s,
       {"-x", "with\nnewline", "'\"q", "caf\xc3\xa9", " "},
       ""},
      {"first empty", "\0"s, {}, "--files-from l: item 1 at byte 0 is empty, and names no file"},
      {"later empty", "ab\0\0c\0"s, {}, "--files-from l: item 2 at byte 3 is empty, and names no file"},
      {"no final NUL", "ab\0cd"s, {}, "--files-from l: item 2 at byte 3 (cd) does not end in a NUL byte"},
      {"newline for NUL", "ab\n"s, {}, "--files-from l: item 1 at byte 0 (\"ab\\n\") does not end in a NUL byte"},
      {"not UTF-8", "a\0b\0caf\xe9\0"s, {}, "--files-from l: item 3 at byte 4 (\"caf\\xe9\") is not valid UTF-8"},
      {"UTF-8 cut", "\xc3\0"s, {}, "item 1 at byte 0 (\"\\xc3\") is not valid UTF-8"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::expected<std::vector<std::string>, Error> paths = pathsOfFileList(row.list, "--files-from l");
    if (row.refusal.empty()) {
      // Must stop here on a failure, since the next line dereferences the result.
      ASSERT_TRUE(paths) << paths.error().message();
      EXPECT_EQ(*paths, row.paths);
    } else {
      ASSERT_FALSE(paths);
      EXPECT_TRUE(paths.error().isRefusal());
      EXPECT_NE(paths.error().message().find(row.refusal), std::string::npos) << paths.error().message();
    }
  }
}

// A list that names nothing is no share unless something else is shared.
TEST(FileListTest, ListsOfNoFileAreRefusedWhenNothingElseIsShared) {
  CommandLine nothingElse;
  nothingElse.fileLists = {{"/dev/null", 0}};
  // The deadline has come before the read starts, yet the refusal is about the empty list: an end
  // of file already at hand is not taken for a time-out.
  std::expected<void, Error> refused = readFileLists(nothingElse, {.deadline = std::chrono::steady_clock::now()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "--files-from /dev/null: lists no file, and nothing else is shared");

  CommandLine withText;
  withText.items = {{ItemArgument::Kind::text, "t"}};
  withText.fileLists = {{"/dev/null", 1}};
  ASSERT_TRUE(readFileLists(withText, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10)}));
  ASSERT_EQ(withText.items.size(), 1u);
  // The list is used up although it added no item.
  EXPECT_TRUE(withText.fileLists.empty());
}

}  // namespace
}  // namespace zarvo
