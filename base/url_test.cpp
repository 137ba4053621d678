// URL: parsing URI references and refusing the rest, a data representation that must be
// UTF-8, file URLs that keep every path exactly, and appending one path segment.
#include "base/url.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

struct ParseCase {
  const char* input;
  bool parses;
  const char* path;
  bool isFile;
};

TEST(URLTest, ParsesURIReferencesAndRejectsTheRest) {
  const ParseCase cases[] = {
      {"https://example.com/a%20b?q=1#f", true, "/a b", false},
      {"file:///tmp/report.pdf", true, "/tmp/report.pdf", true},
      {"FILE:///tmp/x", true, "/tmp/x", true},
      {"File://host/srv/a%2Fb", true, "/srv/a/b", true},
      {"https://example.com", true, "", false},
      {"https://example.com/", true, "/", false},
      {"mailto:someone@example.com", true, "someone@example.com", false},
      {"relative/path", true, "relative/path", false},
      {"/absolute//double", true, "/absolute//double", false},
      {"", false, "", false},
      {"hello world", false, "", false},
      {"https://exa mple.com", false, "", false},
      {"http://[::1", false, "", false},
      {"%zz", false, "", false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<URL> url = URL::fromString(c.input);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->absoluteString(), c.input);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->isFileURL(), c.isFile);
  }
}

TEST(URLTest, FileURLsKeepEveryPathExactly) {
  const char* paths[] = {"/tmp/a b/c", "/tmp/100%/#?&=+", "/tmp/caf\xc3\xa9", "/tmp/\xff\xfe", "/"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    URL url = URL::fileURLWithPath(path);
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), path);
    // The string is a valid URI that parses back to the same path.
    std::optional<URL> reparsed = URL::fromString(url.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->path(), path);
  }
}

TEST(URLTest, AppendedComponentIsOneSegment) {
  URL directory = URL::fileURLWithPath("/data/ZarvoShare");
  URL file = directory.appendingPathComponent("a/../b c.json");
  EXPECT_EQ(file.path(), "/data/ZarvoShare/a/../b c.json");
  EXPECT_EQ(file.absoluteString(), "file:///data/ZarvoShare/a%2F..%2Fb%20c.json");
  EXPECT_EQ(URL::fileURLWithPath("/data/").appendingPathComponent("x").path(), "/data/x");
}

}  // namespace
}  // namespace zarvo
