// What a provider of the substitute host says it conforms to: its registered
// identifiers, what the registry makes them conform to, and nothing for an identifier
// the registry does not declare but the identifier itself. The three types that the
// extension asks after are answered from what the provider worked out when it was made,
// every other identifier through the registry: each answer is the registry's.
#include "host/host_item_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace zarvo
