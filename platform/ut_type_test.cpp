// The type registry: the facts the extension relies on, conformance through the
// registry's own graph, and the integrity of the table it is built from, checked row by
// row against system_types.tsv read from the source tree.
#include "platform/ut_type.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarvo {
namespace {

struct ExtensionCase {
  const char* identifier;
  std::optional<std::string> extension;
};

TEST(UTTypeTest, RegistryKnowsTheExtensionsOfCommonTypes) {
  const ExtensionCase cases[] = {
      {"public.png", "png"},
      {"public.jpeg", "jpeg"},
      {"com.adobe.pdf", "pdf"},
      {"public.plain-text", "txt"},
      {"public.json", "json"},
      {"public.data", std::nullopt},
      {"public.item", std::nullopt},
      {"public.url", std::nullopt},
      {"public.file-url", std::nullopt},
      {"public.utf8-plain-text", std::nullopt},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.identifier);
    std::optional<UTType> type = UTType::typeWithIdentifier(c.identifier);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->identifier(), c.identifier);
    EXPECT_EQ(type->preferredFilenameExtension(), c.extension);
  }
}

TEST(UTTypeTest, UnknownIdentifiersGiveNoType) {
  for (const char* identifier : {"", "com.example.unknown", "PUBLIC.PNG", "public.png ", " public.png", "png",
                                 "public.", "public.png\n", "public.png,public.data"}) {
    SCOPED_TRACE(identifier);
    EXPECT_FALSE(UTType::typeWithIdentifier(identifier));
  }
}

TEST(UTTypeTest, CoreTypesAreTheSystemDeclaredOnes) {
  EXPECT_EQ(UTType::fileURL().identifier(), "public.file-url");
  EXPECT_EQ(UTType::url().identifier(), "public.url");
  EXPECT_EQ(UTType::text().identifier(), "public.text");
  std::optional<UTType> fileURL = UTType::typeWithIdentifier("public.file-url");
  ASSERT_TRUE(fileURL);
  EXPECT_EQ(UTType::fileURL(), *fileURL);
  EXPECT_FALSE(UTType::fileURL() == UTType::url());
}

struct ConformanceCase {
  const char* type;
  const char* target;
  bool conforms;
};

const ConformanceCase kConformances[] = {
    {"public.png", "public.png", true},
    {"public.png", "public.image", true},
    {"public.png", "public.data", true},
    {"public.png", "public.item", true},
    {"public.png", "public.content", true},
    {"public.file-url", "public.url", true},
    {"public.file-url", "public.data", true},
    {"public.utf8-plain-text", "public.plain-text", true},
    {"public.utf8-plain-text", "public.text", true},
    {"public.utf8-plain-text", "public.data", true},
    {"com.adobe.pdf", "public.data", true},
    // Not the other way round, and not sideways.
    {"public.data", "public.png", false},
    {"public.item", "public.png", false},
    {"public.url", "public.file-url", false},
    {"public.text", "public.utf8-plain-text", false},
    {"public.plain-text", "public.utf8-plain-text", false},
    {"public.png", "public.jpeg", false},
    {"public.png", "public.text", false},
    {"public.file-url", "public.text", false},
    {"public.utf8-plain-text", "public.url", false},
    {"public.text", "public.url", false},
};

TEST(UTTypeTest, ConformanceIsTransitiveAndOneWay) {
  for (const ConformanceCase& c : kConformances) {
    SCOPED_TRACE(std::string(c.type) + " -> " + c.target);
    std::optional<UTType> type = UTType::typeWithIdentifier(c.type);
    std::optional<UTType> target = UTType::typeWithIdentifier(c.target);
    ASSERT_TRUE(type && target);
    EXPECT_EQ(type->conformsTo(*target), c.conforms);
    EXPECT_EQ(typeIdentifierConformsTo(c.type, c.target), c.conforms);
  }
}

TEST(UTTypeTest, AnUnknownIdentifierConformsOnlyToItself) {
  EXPECT_TRUE(typeIdentifierConformsTo("com.example.unknown", "com.example.unknown"));
  EXPECT_TRUE(typeIdentifierConformsTo("", ""));
  EXPECT_FALSE(typeIdentifierConformsTo("com.example.unknown", "public.data"));
  EXPECT_FALSE(typeIdentifierConformsTo("com.example.unknown", "public.item"));
  EXPECT_FALSE(typeIdentifierConformsTo("public.data", "com.example.unknown"));
  EXPECT_FALSE(typeIdentifierConformsTo("public.png", "com.example.unknown"));
  EXPECT_FALSE(typeIdentifierConformsTo("com.example.a", "com.example.b"));
  EXPECT_FALSE(typeIdentifierConformsTo("public.png", "PUBLIC.PNG")) << "identifiers are compared exactly";
}

// One row of system_types.tsv, read here without the registry's own parser.
struct Row {
  std::string identifier;
  std::vector<std::string> parents;
  std::string extension;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

class SystemTypesTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(std::string(ZARVO_SOURCE_DIRECTORY) + "/platform/system_types.tsv");
    ASSERT_TRUE(file) << "cannot read platform/system_types.tsv from the source tree";
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    std::vector<std::string> header = splitAt(line, '\t');
    ASSERT_GE(header.size(), 3u);
    EXPECT_EQ(header[0], "identifier");
    EXPECT_EQ(header[1], "conforms_to");
    EXPECT_EQ(header[2], "extension");
    while (std::getline(file, line)) {
      if (line.empty()) continue;
      std::vector<std::string> fields = splitAt(line, '\t');
      fields.resize(std::max<std::size_t>(fields.size(), 3));
      Row row{fields[0], {}, fields[2]};
      for (const std::string& parent : splitAt(fields[1], ',')) {
        if (!trimmed(parent).empty()) row.parents.push_back(trimmed(parent));
      }
      rows.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) byIdentifier.emplace(rows[i].identifier, i);
  }

  // The identifiers that `identifier` reaches through the table's parents, itself
  // included.
  std::set<std::string> ancestorsOf(const std::string& identifier) const {
    std::set<std::string> reached;
    std::vector<std::string> pending{identifier};
    while (!pending.empty()) {
      std::string next = pending.back();
      pending.pop_back();
      if (!reached.insert(next).second) continue;
      auto row = byIdentifier.find(next);
      if (row == byIdentifier.end()) continue;
      for (const std::string& parent : rows[row->second].parents) pending.push_back(parent);
    }
    return reached;
  }

  std::vector<Row> rows;
  std::map<std::string, std::size_t> byIdentifier;
};

TEST_F(SystemTypesTableTest, EveryRowIsARegisteredTypeWithItsExtension) {
  ASSERT_GT(rows.size(), 100u) << "the table holds the system-declared types";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.identifier);
    EXPECT_EQ(row.identifier, trimmed(row.identifier)) << "stray spaces around the identifier";
    std::optional<UTType> type = UTType::typeWithIdentifier(row.identifier);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->identifier(), row.identifier);
    if (row.extension.empty()) {
      EXPECT_FALSE(type->preferredFilenameExtension());
    } else {
      EXPECT_EQ(type->preferredFilenameExtension(), row.extension);
    }
  }
}

TEST_F(SystemTypesTableTest, IdentifiersAreUnique) {
  EXPECT_EQ(byIdentifier.size(), rows.size()) << "a row is declared twice";
}

TEST_F(SystemTypesTableTest, EveryExtensionIsAPlainFileName) {
  // The extension becomes part of a stored file's name: it must not reach another
  // directory, hide the file or leave the name empty.
  for (const Row& row : rows) {
    if (row.extension.empty()) continue;
    SCOPED_TRACE(row.identifier + " ." + row.extension);
    std::optional<UTType> type = UTType::typeWithIdentifier(row.identifier);
    ASSERT_TRUE(type);
    ASSERT_TRUE(type->preferredFilenameExtension());
    const std::string& extension = *type->preferredFilenameExtension();
    EXPECT_FALSE(extension.empty());
    EXPECT_NE(extension, ".");
    EXPECT_NE(extension, "..");
    EXPECT_EQ(extension.find('/'), std::string::npos);
    EXPECT_EQ(extension.find('\\'), std::string::npos);
    EXPECT_NE(extension.front(), '.') << "given without its leading full stop";
    for (char c : extension) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
          << "unexpected character in the extension: 0x" << std::hex << static_cast<int>(static_cast<unsigned char>(c));
    }
  }
}

TEST_F(SystemTypesTableTest, EveryParentIsItselfARow) {
  for (const Row& row : rows) {
    for (const std::string& parent : row.parents) {
      EXPECT_TRUE(byIdentifier.contains(parent)) << row.identifier << " conforms to undeclared " << parent;
    }
  }
}

TEST_F(SystemTypesTableTest, ConformanceGraphHasNoCycles) {
  // A cycle would make a conformance check that fails never end.
  for (const Row& row : rows) {
    for (const std::string& parent : row.parents) {
      EXPECT_FALSE(ancestorsOf(parent).contains(row.identifier)) << row.identifier << " is its own ancestor";
    }
  }
}

TEST_F(SystemTypesTableTest, ConformanceIsExactlyTheTransitiveClosureOfTheTable) {
  for (const Row& row : rows) {
    std::set<std::string> ancestors = ancestorsOf(row.identifier);
    std::optional<UTType> type = UTType::typeWithIdentifier(row.identifier);
    ASSERT_TRUE(type) << row.identifier;
    for (const Row& target : rows) {
      bool expected = ancestors.contains(target.identifier);
      std::optional<UTType> targetType = UTType::typeWithIdentifier(target.identifier);
      ASSERT_TRUE(targetType) << target.identifier;
      EXPECT_EQ(type->conformsTo(*targetType), expected) << row.identifier << " -> " << target.identifier;
      EXPECT_EQ(typeIdentifierConformsTo(row.identifier, target.identifier), expected)
          << row.identifier << " -> " << target.identifier;
    }
  }
}

}  // namespace
}  // namespace zarvo
