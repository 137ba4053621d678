// URLComponents: building a URL from its parts (query items with and without values,
// a path, user, password, port and fragment) and reading every part back, telling a
// part that is there but empty from one that is not there at all.
#include "base/url_components.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {
namespace {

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
  std::optional<URL> url = URL::fromString("zarvo://share?manifest=/a+b=c%3D&x=%2B");
  ASSERT_TRUE(url);
  URLComponents components = URLComponents::fromURL(*url);
  ASSERT_TRUE(components.queryItems);
  EXPECT_EQ(*components.queryItems, (std::vector<URLQueryItem>{{"manifest", "/a+b=c="}, {"x", "+"}}));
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
    std::optional<URL> parsed = URL::fromString(c.url);
    ASSERT_TRUE(parsed);
    URLComponents components = URLComponents::fromURL(*parsed);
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
