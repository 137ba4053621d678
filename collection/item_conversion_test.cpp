// The two conversions of a loaded item, for every kind of item the host can deliver.
#include "collection/item_conversion.h"

#include <gtest/gtest.h>

#include "testing/parsed_url.h"
namespace zarvo {
namespace {

std::optional<LoadedItem> url(const char* string) { return LoadedItem(testing::parsedURL(string)); }
std::optional<LoadedItem> bytes(std::string_view data) { return LoadedItem(Data::copyOf(data)); }
std::optional<LoadedItem> string(std::string text) { return LoadedItem(std::move(text)); }
std::optional<LoadedItem> attributed(std::string text) { return LoadedItem(NSAttributedString(std::move(text))); }
std::optional<LoadedItem> other() { return LoadedItem(OtherItem{"NSImage"}); }

TEST(UrlFromItemTest, EachKindOfItem) {
  struct Case {
    const char* name;
    std::optional<LoadedItem> item;
    std::optional<std::string> absoluteString;  // None: no URL.
    std::string path{};
  };
  const Case cases[] = {
      {"no item", std::nullopt, std::nullopt},
      {"a URL as it is", url("https://example.com/a/b?q=1"), "https://example.com/a/b?q=1", "/a/b"},
      {"a file URL as it is", url("file:///tmp/x%20y"), "file:///tmp/x%20y", "/tmp/x y"},
      {"bytes spelling a URL", bytes("https://example.com/d"), "https://example.com/d", "/d"},
      {"bytes spelling a file URL", bytes("file:///tmp/d%23e"), "file:///tmp/d%23e", "/tmp/d#e"},
      {"bytes that do not parse", bytes("not a url"), std::nullopt},
      {"bytes that are not UTF-8", bytes("https://example.com/\xff"), std::nullopt},
      {"no bytes", bytes(""), std::nullopt},
      {"a string that parses", string("https://example.com/s"), "https://example.com/s", "/s"},
      {"a string that does not parse", string("not a url"), std::nullopt},
      {"an empty string", string(""), std::nullopt},
      {"an attributed string spelling a URL", attributed("https://example.com/"), std::nullopt},
      {"an item of another kind", other(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<URL> result = urlFromItem(c.item);
    ASSERT_EQ(result.has_value(), c.absoluteString.has_value());
    if (!result) continue;
    EXPECT_EQ(result->absoluteString(), *c.absoluteString);
    EXPECT_EQ(result->path(), c.path);
  }
}

TEST(TextFromItemTest, EachKindOfItem) {
  struct Case {
    const char* name;
    std::optional<LoadedItem> item;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"no item", std::nullopt, std::nullopt},
      {"a string, untrimmed", string("  two words \n"), "  two words \n"},
      {"an empty string", string(""), ""},
      {"an attributed string's characters", attributed("styled"), "styled"},
      {"an empty attributed string", attributed(""), ""},
      {"UTF-8 bytes", bytes("caf\xc3\xa9 \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"UTF-8 bytes with a NUL inside", bytes(std::string_view("a\0b", 3)), std::string("a\0b", 3)},
      {"no bytes", bytes(""), ""},
      {"bytes that are not UTF-8", bytes("caf\xe9"), std::nullopt},
      {"an overlong encoding", bytes("\xc0\xaf"), std::nullopt},
      {"an encoded surrogate", bytes("\xed\xa0\x80"), std::nullopt},
      {"a URL", url("https://example.com/"), std::nullopt},
      {"an item of another kind", other(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textFromItem(c.item), c.text);
  }
}

}  // namespace
}  // namespace zarvo
