// What a provider of the substitute host says it conforms to: its registered
// identifiers, what the registry makes them conform to, and nothing for an identifier
// the registry does not declare but the identifier itself. The three types that the
// extension asks after are answered from what the provider worked out when it was made,
// every other identifier through the registry: each answer is the registry's. And what
// it hands over for bytes it reads as UTF-16: their text when text is asked for, the
// bytes as they are otherwise, and nothing, with the reason recorded, for what is no
// UTF-16 or would take more memory than is left. What the extension's conversion turns
// down, recorded as it is delivered. And the record of its requests, kept only when the
// script asks for it, beside what is kept always.
#include "host/host_item_provider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "io/file_data_source.h"
#include "platform/ut_type.h"

namespace zarvo {
namespace {

struct ConformanceCase {
  std::vector<std::string> registered;
  const char* asked;
  bool conforms;
};

std::string describe(const ConformanceCase& c) {
  std::string text = "registered {";
  for (const std::string& type : c.registered) text += " " + type;
  return text + " }, asked " + c.asked;
}

TEST(HostItemProviderTest, ConformsToItsTypesAndWhatTheRegistryMakesThemConformTo) {
  const ConformanceCase cases[] = {
      // The extension's three questions.
      {{"public.plain-text"}, "public.text", true},
      {{"public.plain-text"}, "public.url", false},
      {{"public.plain-text"}, "public.file-url", false},
      {{"public.utf8-plain-text"}, "public.text", true},
      {{"public.utf16-plain-text"}, "public.text", true},
      {{"public.utf16-external-plain-text"}, "public.text", true},
      {{"public.json"}, "public.text", true},
      {{"public.file-url"}, "public.file-url", true},
      {{"public.file-url"}, "public.url", true},
      {{"public.file-url"}, "public.text", false},
      {{"public.url"}, "public.url", true},
      {{"public.url"}, "public.file-url", false},
      {{"public.text"}, "public.text", true},
      {{"public.png"}, "public.text", false},
      {{"public.png"}, "public.url", false},
      {{"public.data"}, "public.url", false},
      // Any registered type may give the answer, whatever its place.
      {{"public.png", "public.url"}, "public.url", true},
      {{"public.url", "public.plain-text"}, "public.text", true},
      {{"public.url", "public.plain-text"}, "public.file-url", false},
      // Undeclared identifiers conform only to themselves, also in a core type's place.
      {{"com.example.custom"}, "com.example.custom", true},
      {{"com.example.custom"}, "public.text", false},
      {{"com.example.custom"}, "public.data", false},
      {{"com.example.custom", "public.plain-text"}, "public.text", true},
      {{"public.text.extra"}, "public.text", false},
      {{"PUBLIC.TEXT"}, "public.text", false},
      {{}, "public.text", false},
      {{}, "public.url", false},
      // Other asked identifiers go through the registry.
      {{"public.plain-text"}, "public.data", true},
      {{"public.plain-text"}, "public.item", true},
      {{"public.plain-text"}, "public.content", true},
      {{"public.plain-text"}, "public.plain-text", true},
      {{"public.plain-text"}, "public.utf8-plain-text", false},
      {{"public.png"}, "public.image", true},
      {{"public.file-url"}, "public.data", true},
      {{"public.url"}, "com.example.custom", false},
      {{"public.plain-text"}, "", false},
      {{"public.plain-text"}, "public.text ", false},
  };
  auto core = std::make_shared<HostCore>(HostScript{});
  for (const ConformanceCase& c : cases) {
    SCOPED_TRACE(describe(c));
    ProviderScript script{.types = c.registered};
    HostItemProvider provider(core, script, 0);
    EXPECT_EQ(provider.hasItemConformingToTypeIdentifier(c.asked), c.conforms);
    // The registry's own answer for the same question.
    bool throughTheRegistry = false;
    for (const std::string& type : c.registered) throughTheRegistry |= typeIdentifierConformsTo(type, c.asked);
    EXPECT_EQ(throughTheRegistry, c.conforms) << "the case's answer is the registry's";
  }
}

// What a delivery handed over: "text hi", "bytes 00 68", or "nothing".
std::string described(const std::optional<LoadedItem>& item) {
  if (!item) return "nothing";
  if (const std::string* text = std::get_if<std::string>(&*item)) return "text " + *text;
  if (const Data* data = std::get_if<Data>(&*item)) return "bytes " + std::string(data->contents().value_or("?"));
  return "something else";
}

struct UTF16DeliveryCase {
  const char* name;
  ProviderScript::TextBytes textBytes;
  std::string bytes;
  const char* asked;
  std::uint64_t memory;  // What texts may take before the delivery,
  std::uint64_t left;    // and after it.
  std::string delivered;
  const char* withheld;  // What the record says of the item held back, if one was.
};

TEST(HostItemProviderTest, UTF16BytesAskedForAsTextAreHandedOverAsTheirTextInUTF8) {
  using TextBytes = ProviderScript::TextBytes;
  const std::string hi("\xFE\xFF\x00h\x00i", 6);
  const UTF16DeliveryCase cases[] = {
      {"asked for as text", TextBytes::utf16, hi, "public.text", 100, 98, "text hi", nullptr},
      {"asked for under its own type, which is text", TextBytes::utf16, hi, "public.utf16-plain-text", 100, 98,
       "text hi", nullptr},
      {"asked for as data", TextBytes::utf16, hi, "public.data", 100, 100, "bytes " + hi, nullptr},
      {"bytes the host does not read", TextBytes::asTheyAre, hi, "public.text", 100, 100, "bytes " + hi, nullptr},
      {"a text that takes all that is left", TextBytes::utf16, hi, "public.text", 2, 0, "text hi", nullptr},
      {"no UTF-16", TextBytes::utf16, std::string("\x00h\x00", 3), "public.text", 100, 100, "nothing",
       "its bytes are not valid UTF-16 text: they are an odd number (3), and UTF-16 comes in code units of two bytes"},
      {"a text that takes more than is left", TextBytes::utf16, hi, "public.text", 1, 1, "nothing",
       "its text in UTF-8 (2 bytes) is more than is left of the 1 bytes that texts may take"},
  };
  for (const UTF16DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<MemoryBudget>(c.memory, "that texts may take");
    auto core = std::make_shared<HostCore>(HostScript{});
    ProviderScript script{.types = {"public.utf16-plain-text"},
                          .item = LoadedItem(Data::copyOf(c.bytes)),
                          .synchronous = true,
                          .textBytes = c.textBytes,
                          .textMemory = memory};
    HostItemProvider provider(core, script, 3);
    std::optional<std::string> delivered;
    provider.loadItemForTypeIdentifier(
        c.asked, [&](std::optional<LoadedItem> item, std::optional<NSError>) { delivered = described(item); });
    EXPECT_EQ(delivered, c.delivered);
    HostItemChanges changes = core->itemChangesSoFar();
    std::vector<HostWithheldItem> withheld;
    if (c.withheld) withheld.push_back({3, c.withheld});
    EXPECT_EQ(changes.withheld, withheld);
    // The manifest holds the text at its length in UTF-8, not at that of the bytes read.
    std::vector<HostConvertedText> converted;
    if (c.delivered.starts_with("text ")) converted.push_back({3, c.delivered.size() - 5});
    EXPECT_EQ(changes.convertedTexts, converted);
    EXPECT_FALSE(memory->take(c.left + 1));
    EXPECT_TRUE(memory->take(c.left));
  }
}

TEST(HostItemProviderTest, UTF16BytesAskedForAsTheirDataRepresentationAreTheBytesAsTheyAre) {
  const std::string hi("\xFE\xFF\x00h\x00i", 6);
  auto core = std::make_shared<HostCore>(HostScript{});
  ProviderScript script{.types = {"public.utf16-plain-text"},
                        .item = LoadedItem(Data::copyOf(hi)),
                        .data = Data::copyOf(hi),
                        .synchronous = true,
                        .textBytes = ProviderScript::TextBytes::utf16};
  HostItemProvider provider(core, script, 0);
  std::optional<std::string> delivered;
  provider.loadDataRepresentationForTypeIdentifier("public.utf16-plain-text",
                                                   [&](std::optional<Data> data, std::optional<NSError>) {
                                                     delivered = data ? described(LoadedItem(*data)) : "nothing";
                                                   });
  EXPECT_EQ(delivered, "bytes " + hi);
  EXPECT_EQ(core->itemChangesSoFar(), HostItemChanges{});
}

// What the extension's conversion turns down is recorded as it is delivered, under each
// core type it asks after, with why; what it takes, and what is asked under any other
// type, is not.
TEST(HostItemProviderTest, WhatTheExtensionsConversionTurnsDownIsRecordedAtDelivery) {
  const char* const kNotText = "its bytes are not valid UTF-8 text";
  const char* const kNotAFile = "its bytes are not a file URL naming an absolute path in UTF-8";
  const char* const kNotAURL = "its bytes are not a URL with a scheme, nor a file URL naming an absolute path in UTF-8";
  struct Case {
    const char* name;
    const char* registered;
    const char* asked;
    LoadedItem item;
    const char* turnedDown;
  };
  const Case cases[] = {
      {"text in UTF-8", "public.plain-text", "public.text", Data::copyOf("hello"), nullptr},
      {"bytes that are no UTF-8", "public.plain-text", "public.text", Data::copyOf("\xFF"), kNotText},
      {"a string", "public.plain-text", "public.text", std::string("\xFF"), nullptr},
      {"a URL asked for as text", "public.plain-text", "public.text", *URL::fromString("https://example.com/"),
       kNotText},
      {"a file URL", "public.file-url", "public.file-url", Data::copyOf("file:///tmp/a"), nullptr},
      {"a relative reference as a file", "public.file-url", "public.file-url", Data::copyOf("tmp/a"), kNotAFile},
      {"a link", "public.url", "public.url", Data::copyOf("https://example.com/"), nullptr},
      {"a file URL as a link", "public.url", "public.url", Data::copyOf("file:///tmp/a"), nullptr},
      {"a relative reference as a link", "public.url", "public.url", Data::copyOf("tmp/a"), kNotAURL},
      {"no core type", "public.plain-text", "public.plain-text", Data::copyOf("\xFF"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = std::make_shared<HostCore>(HostScript{});
    ProviderScript script{.types = {c.registered}, .item = c.item, .synchronous = true};
    HostItemProvider provider(core, script, 2);
    int calls = 0;
    provider.loadItemForTypeIdentifier(c.asked, [&](std::optional<LoadedItem> item, std::optional<NSError>) {
      ++calls;
      EXPECT_TRUE(item) << "what is turned down is delivered all the same";
    });
    EXPECT_EQ(calls, 1);
    std::vector<HostWithheldItem> turnedDown;
    if (c.turnedDown) turnedDown.push_back({2, c.turnedDown});
    EXPECT_EQ(core->itemChangesSoFar().turnedDown, turnedDown);
  }
}

TEST(HostItemProviderTest, TheRecordListsRequestsOnlyWhenAskedToButKeepsWhatTheSummaryNeedsAlways) {
  for (bool keepRequests : {true, false}) {
    SCOPED_TRACE(keepRequests ? "requests kept" : "requests not kept");
    auto core = std::make_shared<HostCore>(HostScript{.keepRequests = keepRequests});
    ProviderScript script{.types = {"public.utf16-plain-text"},
                          .item = LoadedItem(Data::copyOf(std::string("\x00h\x00", 3))),
                          .synchronous = true,
                          .textBytes = ProviderScript::TextBytes::utf16};
    HostItemProvider provider(core, script, 5);
    int calls = 0;
    provider.loadItemForTypeIdentifier("public.text",
                                       [&](std::optional<LoadedItem>, std::optional<NSError>) { ++calls; });
    EXPECT_EQ(calls, 1);
    HostRecord record = core->takeRecord();
    std::vector<HostRequest> requests;
    if (keepRequests) requests.push_back({5, HostRequest::Call::loadItem, "public.text"});
    EXPECT_EQ(record.requests, requests);
    ASSERT_EQ(record.itemChanges.withheld.size(), 1u) << "a withheld item is kept for the summary";
    EXPECT_EQ(record.itemChanges.withheld[0].attachment, 5);
    EXPECT_EQ(record.handlersGiven, 1);
    EXPECT_EQ(record.handlersCalled, 1);
    // Moved out: what the host records from now on starts afresh.
    EXPECT_TRUE(core->takeRecord().itemChanges.withheld.empty());
  }
}

}  // namespace
}  // namespace zarvo
