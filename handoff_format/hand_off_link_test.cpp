// The hand-off link, built and read. The builder: every manifest path comes back
// exactly, both through URLComponents' own decoder and through a receiver that splits
// the query by hand, and the link always has the one fixed form
// zarvo://share?manifest=<encoded path>. The reader, as a receiver reads a link that any
// program may open: every link the builder makes comes back to its exact path, links
// that differ only in what RFC 3986 leaves open are read the same, and every other link
// is refused with a message that names what is wrong with it.
#include "handoff_format/hand_off_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_components.h"
#include "testing/reference_checks.h"

namespace zarvo {
namespace {

constexpr std::string_view kLinkPrefix = "zarvo://share?manifest=";

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte of an encoded value is unreserved, a "/", or part of a well-formed "%XY".
::testing::AssertionResult isFullyEncoded(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (isUnreserved(c) || c == '/') continue;
    if (c == '%' && i + 2 < value.size() && testing::hexDigitValue(value[i + 1]) >= 0 &&
        testing::hexDigitValue(value[i + 2]) >= 0) {
      i += 2;
      continue;
    }
    return ::testing::AssertionFailure() << "byte " << i << " (0x" << std::hex
                                         << static_cast<int>(static_cast<unsigned char>(c)) << ") of \"" << value
                                         << "\" is left unencoded";
  }
  return ::testing::AssertionSuccess();
}

std::size_t countOf(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

const std::vector<std::string> kManifestPaths = {
    "/home/user/.local/share/ZarvoShare/share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json",
    "/tmp/a b.json",
    "/tmp/a b/%41 & = + # ? \" ' \n\t.json",
    "/tmp/  two  spaces  /x.json",
    "/tmp/x&y=z.json",
    "/tmp/manifest=1&manifest=2",
    "/tmp/manifest=/x&manifest=/y",
    "/tmp/a+b+c.json",
    "/tmp/#fragment",
    "/tmp/100%/%41%2F%zz%",
    "/tmp/what?query=1",
    "/tmp/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xf0\x9f\x98\x80.json",
    "/tmp/not utf-8 \xff\xfe\x80\xc0\xaf",
    "/tmp/quotes \"double\" 'single' `back`",
    "/tmp/;,:@!$*()[]{}<>|\\^",
    "/tmp/tab\tnew\nline\rreturn\x01\x7f",
    "/tmp/unreserved-._~",
    "/a//double/./dot/../up/",
    "/a/./b/../c",
    "/",
};

TEST(HandOffLinkTest, EveryPathComesBackExactlyThroughTheDecoder) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    std::optional<URL> link = handOffLink(path);
    ASSERT_TRUE(link) << "no link formed";

    URLComponents components = URLComponents::fromURL(*link);
    EXPECT_EQ(components.scheme, "zarvo");
    EXPECT_EQ(components.host, "share");
    EXPECT_EQ(components.path, "");
    ASSERT_TRUE(components.queryItems);
    ASSERT_EQ(components.queryItems->size(), 1u) << link->absoluteString();
    EXPECT_EQ(components.queryItems->front(), (URLQueryItem{"manifest", path}));
  }
}

TEST(HandOffLinkTest, EveryPathComesBackExactlyThroughAnIndependentSplit) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    std::optional<URL> link = handOffLink(path);
    ASSERT_TRUE(link);
    const std::string& string = link->absoluteString();
    ASSERT_TRUE(string.starts_with(kLinkPrefix)) << string;

    // What a receiver does: the query runs from the first "?" to a "#", if any; split it
    // at "&", then the item at its first "=", and percent-decode the value.
    std::string_view query = std::string_view(string).substr(string.find('?') + 1);
    ASSERT_EQ(query.find('#'), std::string_view::npos) << "a fragment would cut the path short: " << string;
    ASSERT_EQ(query.find('&'), std::string_view::npos) << "more than one query item: " << string;
    std::size_t equals = query.find('=');
    ASSERT_NE(equals, std::string_view::npos);
    EXPECT_EQ(query.substr(0, equals), "manifest");
    std::string_view value = query.substr(equals + 1);
    EXPECT_EQ(testing::strictPercentDecode(value), path);
    EXPECT_TRUE(isFullyEncoded(value));
  }
}

TEST(HandOffLinkTest, SlashesStayAndSpacesBecomePercentTwenty) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    std::optional<URL> link = handOffLink(path);
    ASSERT_TRUE(link.has_value()) << "no link formed";
    std::string value = link->absoluteString().substr(kLinkPrefix.size());
    EXPECT_EQ(countOf(value, "/"), countOf(path, "/")) << value;
    EXPECT_EQ(value.find(' '), std::string::npos) << value;
    EXPECT_EQ(value.find('+'), std::string::npos) << "a form decoder would read \"+\" as a space: " << value;
    EXPECT_EQ(countOf(value, "%20"), countOf(path, " ")) << value;
  }
  struct Written {
    const char* path;
    const char* link;
  };
  for (const Written& written :
       {Written{"/tmp/a b.json", "zarvo://share?manifest=/tmp/a%20b.json"},
        Written{"/srv/Zarvo Share/share 1.json", "zarvo://share?manifest=/srv/Zarvo%20Share/share%201.json"}}) {
    SCOPED_TRACE(written.path);
    std::optional<URL> link = handOffLink(written.path);
    ASSERT_TRUE(link.has_value()) << "no link formed";
    EXPECT_EQ(link->absoluteString(), written.link);
  }
}

TEST(HandOffLinkTest, TheLinkIsAParsableURLThatIsNotAFileURL) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    std::optional<URL> link = handOffLink(path);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isFileURL());
    EXPECT_EQ(link->scheme(), "zarvo");
    EXPECT_EQ(link->path(), "");
    std::optional<URL> reparsed = URL::fromString(link->absoluteString());
    ASSERT_TRUE(reparsed) << link->absoluteString();
    EXPECT_EQ(*reparsed, *link);
  }
}

TEST(HandOffLinkReaderTest, EveryBuiltLinkGivesBackItsPath) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    std::optional<URL> link = handOffLink(path);
    ASSERT_TRUE(link);
    std::expected<std::string, Error> read = manifestPathOfHandOffLink(link->absoluteString());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, path);
  }
}

TEST(HandOffLinkReaderTest, WhatURLsLeaveOpenIsReadAlike) {
  struct Case {
    const char* link;
    const char* path;
  };
  const Case cases[] = {
      {"zarvo://share?manifest=/a", "/a"},
      {"ZARVO://SHARE?manifest=/a", "/a"},
      {"Zarvo://Share?manifest=/a", "/a"},
      {"zarvo://sh%61re?manifest=/a", "/a"},
      {"zarvo://share?%6Danifest=/a", "/a"},
      {"zarvo://share?manifest=%2Fa%2Fb", "/a/b"},
      {"zarvo://share?manifest=/a+b", "/a+b"},
      {"zarvo://share?manifest=/a%2Bb", "/a+b"},
      {"zarvo://share?manifest=/a=b=c", "/a=b=c"},
      {"zarvo://share?manifest=/a?b", "/a?b"},
      {"zarvo://share?manifest=/%C3%A9", "/\xc3\xa9"},
      {"zarvo://share?manifest=/%ff", "/\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::expected<std::string, Error> read = manifestPathOfHandOffLink(c.link);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.path);
  }
}

TEST(HandOffLinkReaderTest, EveryOtherLinkIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string link;
    const char* reason;  // What the message must say.
  };
  const Case cases[] = {
      {"not a URL", "zarvo://share?manifest=/a b", "is not a URL"},
      {"words", "not a link", "is not a URL"},
      {"a bad escape", "zarvo://share?manifest=/a%zz", "is not a URL"},
      {"empty", "", "is not a URL"},
      {"no scheme", "//share?manifest=/a", "has no scheme"},
      {"another scheme", "https://share?manifest=/a", "has the scheme https, not \"zarvo\""},
      {"a longer scheme", "zarvos://share?manifest=/a", "has the scheme zarvos"},
      {"a user", "zarvo://me@share?manifest=/a", "carries a user name or password"},
      {"a password", "zarvo://me:secret@share?manifest=/a", "carries a user name or password"},
      {"an empty user", "zarvo://@share?manifest=/a", "carries a user name or password"},
      {"no host", "zarvo:?manifest=/a", "has no host"},
      {"an empty host", "zarvo://?manifest=/a", "has the host \"\", not \"share\""},
      {"another host", "zarvo://elsewhere?manifest=/a", "has the host elsewhere, not \"share\""},
      {"an IP host", "zarvo://[::1]?manifest=/a", "not \"share\""},
      {"a port", "zarvo://share:8080?manifest=/a", "has a port"},
      {"an empty port", "zarvo://share:?manifest=/a", "has a port"},
      {"a path", "zarvo://share/x?manifest=/a", "has the path /x; a hand-off link has none"},
      {"a slash for a path", "zarvo://share/?manifest=/a", "has the path /;"},
      {"a fragment", "zarvo://share?manifest=/a#b", "has a fragment"},
      {"an empty fragment", "zarvo://share?manifest=/a#", "has a fragment"},
      {"no query", "zarvo://share", "has no query"},
      {"an empty query", "zarvo://share?", "has an empty query item"},
      {"an empty item after", "zarvo://share?manifest=/a&", "has an empty query item"},
      {"an empty item before", "zarvo://share?&manifest=/a", "has an empty query item"},
      {"an empty item between", "zarvo://share?manifest=/a&&x", "has an empty query item"},
      {"two manifest items", "zarvo://share?manifest=/a&manifest=/b", "has 2 \"manifest\" query items, not one"},
      {"another item beside", "zarvo://share?manifest=/a&x=1", "has the query item x besides \"manifest\""},
      {"another item alone", "zarvo://share?path=/a", "has the query item path, not \"manifest\""},
      {"a nameless item", "zarvo://share?=/a", "has the query item \"\", not \"manifest\""},
      {"items without manifest", "zarvo://share?a=1&b=2", "has 2 query items and no \"manifest\""},
      {"a name that differs in case", "zarvo://share?Manifest=/a", "has the query item Manifest"},
      {"no value", "zarvo://share?manifest", "has a \"manifest\" query item without a value"},
      {"an empty value", "zarvo://share?manifest=", "has a manifest path that is not absolute: \"\""},
      {"a relative path", "zarvo://share?manifest=a/share.json",
       "has a manifest path that is not absolute: a/share.json"},
      {"a file URL for a path", "zarvo://share?manifest=file:///a", "not absolute: file:///a"},
      {"an encoded NUL", "zarvo://share?manifest=/a%00.json", "holding an encoded NUL byte"},
      {"an encoded NUL first", "zarvo://share?manifest=%00/a", "holding an encoded NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<std::string, Error> read = manifestPathOfHandOffLink(c.link);
    ASSERT_FALSE(read) << "accepted " << c.link << " as " << *read;
    std::string message = read.error().message();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("link ")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
  }
}

TEST(HandOffLinkReaderTest, ARefusalShowsTheLinkOnOneLineAndCutShort) {
  std::string longPath(1000, 'x');
  std::expected<std::string, Error> read = manifestPathOfHandOffLink("zarvo://share?manifest=" + longPath);
  ASSERT_FALSE(read);
  EXPECT_LT(read.error().message().size(), 600u) << read.error().message();
  EXPECT_NE(read.error().message().find("..."), std::string::npos) << read.error().message();

  read = manifestPathOfHandOffLink("https://share?manifest=/a\nb");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message().find('\n'), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace zarvo
