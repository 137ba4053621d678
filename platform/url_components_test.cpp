// The hand-off link's encoding: every manifest path comes back exactly, both through
// URLComponents' own decoder and through a receiver that splits the query by hand, and
// the link always has the one fixed form zarvo://share?manifest=<encoded path>.
#include "platform/url_components.h"
#include "testing/reference_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "handoff/hand_off_link.h"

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
    if (c == '%' && i + 2 < value.size() && testing::hexDigitValue(value[i + 1]) >= 0 && testing::hexDigitValue(value[i + 2]) >= 0) {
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
    "/tmp/  two  spaces  /x.json",
    "/tmp/x&y=z.json",
    "/tmp/manifest=1&manifest=2",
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

TEST(HandOffLinkTest, TheReadersSideTakesOnlyHandOffLinks) {
  for (const std::string& path : kManifestPaths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(manifestPathOfHandOffLink(handOffLink(path)->absoluteString()), path);
  }
  const char* others[] = {
      "https://share?manifest=/a",          "zarvo://elsewhere?manifest=/a", "zarvo://share/path?manifest=/a",
      "zarvo://share?manifest=/a&more=/b", "zarvo://share?other=/a",        "zarvo://share",
      "zarvo://share?manifest",            "not a link",
  };
  for (const char* link : others) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(manifestPathOfHandOffLink(link));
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
    std::string value = handOffLink(path)->absoluteString().substr(kLinkPrefix.size());
    EXPECT_EQ(countOf(value, "/"), countOf(path, "/")) << value;
    EXPECT_EQ(value.find(' '), std::string::npos) << value;
    EXPECT_EQ(value.find('+'), std::string::npos) << "a form decoder would read \"+\" as a space: " << value;
    EXPECT_EQ(countOf(value, "%20"), countOf(path, " ")) << value;
  }
  EXPECT_EQ(handOffLink("/tmp/a b.json")->absoluteString(), "zarvo://share?manifest=/tmp/a%20b.json");
  EXPECT_EQ(handOffLink("/srv/Zarvo Share/share 1.json")->absoluteString(),
            "zarvo://share?manifest=/srv/Zarvo%20Share/share%201.json");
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

TEST(URLComponentsTest, BuildsSeveralItemsAndItemsWithoutValue) {
  URLComponents components;
  components.scheme = "zarvo";
  components.host = "share";
  components.queryItems = std::vector<URLQueryItem>{{"a", "1 2"}, {"flag", std::nullopt}, {"b&c", "x=y"}, {"e", ""}};
  std::optional<URL> url = components.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "zarvo://share?a=1%202&flag&b%26c=x%3Dy&e=");
  EXPECT_EQ(URLComponents::fromURL(*url).queryItems, components.queryItems);
}

TEST(URLComponentsTest, BuildsAPathAndLeavesOutWhatIsNotSet) {
  URLComponents components;
  components.scheme = "https";
  components.host = "example.com";
  components.path = "/a b/c";
  std::optional<URL> url = components.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "https://example.com/a%20b/c");
  URLComponents parsed = URLComponents::fromURL(*url);
  EXPECT_EQ(parsed.path, "/a b/c");
  EXPECT_FALSE(parsed.queryItems) << "no query was written, so none is read";
}

TEST(URLComponentsTest, DecoderKeepsPlusAndSplitsOnlyAtTheFirstEquals) {
  URLComponents components = URLComponents::fromURL(*URL::fromString("zarvo://share?manifest=/a+b=c%3D&x=%2B"));
  ASSERT_TRUE(components.queryItems);
  EXPECT_EQ(*components.queryItems,
            (std::vector<URLQueryItem>{{"manifest", "/a+b=c="}, {"x", "+"}}));
}

TEST(URLComponentsTest, DecoderTellsEveryPartThatIsThereFromOneThatIsNot) {
  struct Case {
    const char* url;
    std::optional<std::string> user, password, host, port, fragment;
    std::optional<std::vector<URLQueryItem>> items;
  };
  using Items = std::vector<URLQueryItem>;
  const Case cases[] = {
      {"zarvo://share?a=1", std::nullopt, std::nullopt, "share", std::nullopt, std::nullopt, Items{{"a", "1"}}},
      {"zarvo://me@share", "me", std::nullopt, "share", std::nullopt, std::nullopt, std::nullopt},
      {"zarvo://m%20e:p%40ss@share", "m e", "p@ss", "share", std::nullopt, std::nullopt, std::nullopt},
      {"zarvo://@share", "", std::nullopt, "share", std::nullopt, std::nullopt, std::nullopt},
      {"zarvo://:@share", "", "", "share", std::nullopt, std::nullopt, std::nullopt},
      {"zarvo://share:8080", std::nullopt, std::nullopt, "share", "8080", std::nullopt, std::nullopt},
      {"zarvo://share:", std::nullopt, std::nullopt, "share", "", std::nullopt, std::nullopt},
      {"zarvo://share#f%20g", std::nullopt, std::nullopt, "share", std::nullopt, "f g", std::nullopt},
      // uriparser leaves empty items out; the query as written still shows them.
      {"zarvo://share?#", std::nullopt, std::nullopt, "share", std::nullopt, "", Items{}},
      {"zarvo://share?a=1&", std::nullopt, std::nullopt, "share", std::nullopt, std::nullopt, Items{{"a", "1"}}},
      {"zarvo://share?&a=1", std::nullopt, std::nullopt, "share", std::nullopt, std::nullopt, Items{{"a", "1"}}},
      {"zarvo://share?a&&=", std::nullopt, std::nullopt, "share", std::nullopt, std::nullopt,
       Items{{"a", std::nullopt}, {"", ""}}},
      {"zarvo:?a=1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Items{{"a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    URLComponents components = URLComponents::fromURL(*URL::fromString(c.url));
    EXPECT_EQ(components.user, c.user);
    EXPECT_EQ(components.password, c.password);
    EXPECT_EQ(components.host, c.host);
    EXPECT_EQ(components.port, c.port);
    EXPECT_EQ(components.fragment, c.fragment);
    EXPECT_EQ(components.queryItems, c.items);
    std::string_view url(c.url);
    std::size_t question = url.find('?');
    std::optional<std::string> query;
    if (question != std::string_view::npos) query = std::string(url.substr(question + 1, url.find('#') - question - 1));
    EXPECT_EQ(components.percentEncodedQuery, query);
  }
}

TEST(URLComponentsTest, BuildsUserPortAndFragmentAndReadsThemBack) {
  URLComponents components;
  components.scheme = "https";
  components.user = "j doe";
  components.password = "p@ss:word";
  components.host = "example.com";
  components.port = "8443";
  components.path = "/a";
  components.fragment = "sec tion#2";
  std::optional<URL> url = components.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "https://j%20doe:p%40ss%3Aword@example.com:8443/a#sec%20tion%232");
  URLComponents parsed = URLComponents::fromURL(*url);
  EXPECT_EQ(parsed.user, components.user);
  EXPECT_EQ(parsed.password, components.password);
  EXPECT_EQ(parsed.port, components.port);
  EXPECT_EQ(parsed.fragment, components.fragment);
  EXPECT_EQ(parsed.path, "/a");
}

}  // namespace
}  // namespace zarvo
