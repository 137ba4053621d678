// The scenario reader: an empty object is the default host, every member is read, and
// an error names the member at fault or the place in the text.
#include "host/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarvo {
namespace {

TEST(ScenarioTest, AnEmptyObjectIsTheDefaultHost) {
  auto parsed = parseScenario("{}");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Scenario& scenario = *parsed;
  EXPECT_TRUE(scenario.host.context);
  EXPECT_FALSE(scenario.host.inputItems);
  EXPECT_EQ(scenario.host.hostOpens, HostOpens::opened);
  EXPECT_EQ(scenario.host.contextGone, ContextGone::never);
  EXPECT_EQ(scenario.host.appearances, 1);
  EXPECT_TRUE(scenario.workspaceOpens);
}

TEST(ScenarioTest, ReadsEveryMember) {
  auto parsed = parseScenario(R"({
    "context": true, "hostOpens": "never", "workspaceOpens": false, "contextGone": "beforeOpenCompletion",
    "appearances": 3,
    "inputItems": [
      {"attributedContentText": "t", "attachments": [
        {"types": ["public.png", "public.data"], "item": {"data": {"base64": "AAE="}}, "data": {"text": "raw"},
         "error": true, "delayMs": 7, "sync": true, "withhold": true},
        {"item": {"url": "https://example.com"}}, {"item": {"string": "s"}},
        {"item": {"attributedString": "a"}}, {"item": {"other": true}}, {"item": null}]},
      {"foreign": true}, {}]})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Scenario& scenario = *parsed;
  EXPECT_EQ(scenario.host.hostOpens, HostOpens::never);
  EXPECT_FALSE(scenario.workspaceOpens);
  EXPECT_EQ(scenario.host.contextGone, ContextGone::beforeOpenCompletion);
  EXPECT_EQ(scenario.host.appearances, 3);
  ASSERT_TRUE(scenario.host.inputItems);
  const std::vector<ItemScript>& items = *scenario.host.inputItems;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].attributedContentText, "t");
  EXPECT_TRUE(items[1].foreign);
  EXPECT_FALSE(items[2].attachments);
  ASSERT_TRUE(items[0].attachments);
  const std::vector<ProviderScript>& providers = *items[0].attachments;
  ASSERT_EQ(providers.size(), 6u);
  for (std::size_t index = 0; index < 5; ++index) ASSERT_TRUE(providers[index].item) << index;
  const ProviderScript& first = providers[0];
  EXPECT_EQ(first.types, (std::vector<std::string>{"public.png", "public.data"}));
  EXPECT_EQ(std::get<Data>(*first.item.loaded()).contents(), std::string_view("\0\1", 2));
  ASSERT_TRUE(first.data);
  EXPECT_EQ(first.data->contents(), "raw");
  EXPECT_TRUE(first.error && first.synchronous && first.withhold);
  EXPECT_EQ(first.delay, std::chrono::milliseconds(7));
  EXPECT_EQ(std::get<URL>(*providers[1].item.loaded()).absoluteString(), "https://example.com");
  EXPECT_EQ(std::get<std::string>(*providers[2].item.loaded()), "s");
  EXPECT_EQ(std::get<NSAttributedString>(*providers[3].item.loaded()).string(), "a");
  EXPECT_TRUE(std::holds_alternative<OtherItem>(*providers[4].item.loaded()));
  EXPECT_FALSE(providers[5].item);
}

TEST(ScenarioTest, ErrorsNameTheMemberOrThePlaceInTheText) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, const char*> cases[] = {
      {"{\n  \"context\": tru\n}", "at line 3, column"},
      {"", "not JSON"},
      {"[]", "the scenario must be an object"},
      {R"({"contxt": false})", "\"contxt\" is not a known member"},
      {"{\"a\\nb\": true}", "\"a\\nb\" is not a known member"},
      {R"({"inputItems": [{"attachment": []}]})", "inputItems[0].\"attachment\" is not a known member"},
      {R"({"appearances": 1e999})", "not JSON"},
      {"{}\0x"sv, "a NUL byte at offset 2"},
      {"\xff", "last read: '\\xff'"},
      {"{\"a\":\x01}", "not JSON"},
      {R"({"context": 1})", "context must be true or false"},
      {R"({"hostOpens": "sometimes"})", "hostOpens"},
      {R"({"contextGone": "later"})", "contextGone"},
      {R"({"appearances": -1})", "appearances"},
      {R"({"inputItems": {}})", "inputItems"},
      {R"({"inputItems": [{"attachments": [{"delayMs": 1.5}]}]})", "inputItems[0].attachments[0].delayMs"},
      {R"({"inputItems": [{"attachments": [{"types": ["a", 2]}]}]})", "inputItems[0].attachments[0].types[1]"},
      {R"({"inputItems": [{}, {"attachments": [{"item": {"url": "not a url"}}]}]})",
       "inputItems[1].attachments[0].item.url"},
      {R"({"inputItems": [{"attachments": [{"item": {"string": "a", "url": "b"}}]}]})",
       "inputItems[0].attachments[0].item"},
      {R"({"inputItems": [{"attachments": [{"data": {"base64": "***"}}]}]})", "data.base64 is not valid base64"},
      {R"({"inputItems": [{"foreign": true, "attachments": []}]})", "inputItems[0]"},
      {R"({"inputItems": [{"foreign": false}]})", "inputItems[0].foreign"},
  };
  for (const auto& [text, mentions] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parseScenario(text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().isRefusal());
    const std::string message = parsed.error().message();
    EXPECT_NE(message.find(mentions), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80;
    })) << "outside bytes are shown escaped";
  }
}

}  // namespace
}  // namespace zarvo
