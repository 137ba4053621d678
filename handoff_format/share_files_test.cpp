// The share directory's place and its file names, as both sides know them: the names
// the extension makes are the names the receiving side recognises (for every type in
// the registry, through the extension's own store), nothing else is taken for one, and
// both sides find the share directory in the same place for every setting of the
// environment.
#include "handoff_format/share_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "shell/share_view_controller.h"
#include "testing/process_state_guard.h"
#include "testing/reference_checks.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Checks the names and place of shared files from both ends. A table of spelled-out names pins
// down what the recognisers accept; the tests after it give them freshly made names, then the
// names of files written by `ShareViewController::storeDataRepresentation`. The last test tries
// one environment after another and compares what `shareDirectoryPath` and
// `ShareViewController::shareDirectory` find. A change to a name's form has to reach the makers,
// the recognisers, the reference checks and this table together.
TEST(ShareFileNamesTest, OnlyTheExtensionsNamesAreRecognised) {
  struct Case {
    const char* name;
    bool manifest;
    bool stored;
  };
  // No row sets both flags: a name is a manifest's, a stored copy's or neither. A bare UUID with
  // `.json` is a stored copy, since json is as good an extension as another, while `share-` with
  // `.png` is neither. The extensions ending in P and Q are 16 and 17 letters long, one on each
  // side of the limit.
  const Case cases[] = {
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json", true, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.png", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.dat", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.mp4", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.ABCDEFGHIJKLMNOP", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.x", false, true},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.JSON", false, true},
      // Lower-case digits, a wrong grouping, a missing part, something added.
      {"share-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.json", false, false},
      {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.png", false, false},
      {"share-0F1E2D3C4-B5A-4978-8695-A4B3C2D1E0F9.json", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F.json", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json.bak", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.JSON", false, false},
      {"Share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tar.gz", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.ABCDEFGHIJKLMNOPQ", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.p-g", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9_png", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9..png", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.png ", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9A.png", false, false},
      {"0F1E2D3C-4B5A-4978-8695-a4B3C2D1E0F9.png", false, false},
      {"share_0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.json", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9_json", false, false},
      {"share-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.png", false, false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.p/g", false, false},
      {"G0000000-0000-0000-0000-000000000000.png", false, false},
      {"share-.json", false, false},
      {"notes.txt", false, false},
      {".", false, false},
      {"..", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isManifestFileName(c.name), c.manifest);
    EXPECT_EQ(isStoredFileName(c.name), c.stored);
    // The independent checks agree, so other tests can use them in these recognisers' stead.
    EXPECT_EQ(testing::referenceIsManifestName(c.name), c.manifest);
    EXPECT_EQ(testing::referenceIsStoredFileName(c.name), c.stored);
  }
}

TEST(ShareFileNamesTest, FreshNamesAreRecognisedAndNeverRepeat) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string manifest = newManifestFileName();
    std::string stored = newStoredFileName("png");
    EXPECT_TRUE(isManifestFileName(manifest)) << manifest;
    EXPECT_TRUE(isStoredFileName(stored)) << stored;
    EXPECT_TRUE(stored.ends_with(".png")) << stored;
    // `share-` is 6 characters and a UUID 36 (32 digits and 4 hyphens), so this cuts out the UUID
    // alone. Both kinds go into one set, which also catches a UUID shared by a manifest and a
    // stored copy: 200 rounds of 2 make the 400 expected below.
    names.insert(manifest.substr(6, 36));
    names.insert(stored.substr(0, 36));
  }
  EXPECT_EQ(names.size(), 400u) << "a UUID came twice";
}

TEST(ShareFileNamesTest, AnExtensionNoReceiverWouldRecogniseBecomesDat) {
  // These break the rule in different ways: nothing at all, a dot, a path separator, a space, 17
  // letters, and a letter outside ASCII in a string whose 5 bytes are well within the length
  // limit.
  for (const char* extension : {"", "tar.gz", "../x", "p g", "abcdefghijklmnopq", "caf\xc3\xa9"}) {
    SCOPED_TRACE(extension);
    std::string name = newStoredFileName(extension);
    EXPECT_TRUE(name.ends_with(".dat")) << name;
    EXPECT_TRUE(isStoredFileName(name)) << name;
  }
}

// The identifiers of every type the registry declares, from its source table.
std::vector<std::string> registryIdentifiers() {
  // A table that cannot be opened raises no error here: every `getline` fails and the list comes
  // back empty, which the caller has to check.
  std::ifstream table(std::string(ZARVO_SOURCE_DIRECTORY) + "/platform/system_types.tsv");
  std::vector<std::string> identifiers;
  std::string line;
  std::getline(table, line);  // The header.
  while (std::getline(table, line)) {
    if (!line.empty()) identifiers.push_back(line.substr(0, line.find('\t')));
  }
  return identifiers;
}

TEST(ShareFileNamesTest, EveryFileTheStoreWritesCarriesAStoredCopysName) {
  testing::TemporaryDataHome home;
  std::vector<std::string> identifiers = registryIdentifiers();
  // Without this the loop would pass on a missing table, having tried only the identifier added
  // below.
  ASSERT_GT(identifiers.size(), 100u) << "the registry's table was not found";
  identifiers.push_back("com.example.not-in-the-registry");
  for (const std::string& identifier : identifiers) {
    SCOPED_TRACE(identifier);
    std::optional<ShareViewController::Payload> stored;
    // The handler writes to a local by reference and the result is read in the next statement, so
    // the test relies on the handler having run before this call returns.
    ShareViewController::storeDataRepresentation(
        Data::copyOf("bytes"), identifier,
        [&stored](std::optional<ShareViewController::Payload> payload) { stored = std::move(payload); });
    ASSERT_TRUE(stored);
    fs::path path = stored->string();
    EXPECT_EQ(path.parent_path(), home.shareDirectory());
    EXPECT_TRUE(isStoredFileName(path.filename().string())) << path;
  }
}

TEST(ShareDirectoryPlaceTest, BothSidesFindTheSameDirectoryForEverySetting) {
  testing::TemporaryDirectory scratch;
  const std::string root = scratch.path().string();
  // An empty optional leaves the variable unset, which is a different case from setting it to an
  // empty string; in `expected` it means that neither side finds a directory.
  struct Setting {
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // An absolute XDG_DATA_HOME wins and keeps its dot segments as written. Unset, empty or
  // relative, it gives way to .local/share under HOME, and if HOME is then relative or unset there
  // is no directory at all.
  const Setting settings[] = {
      {root + "/data", root + "/home", root + "/data/ZarvoShare"},
      {root + "/./data/../data", std::nullopt, root + "/./data/../data/ZarvoShare"},
      {std::nullopt, root + "/home", root + "/home/.local/share/ZarvoShare"},
      {"", root + "/home", root + "/home/.local/share/ZarvoShare"},
      {"relative", root + "/home", root + "/home/.local/share/ZarvoShare"},
      {"relative", "relative-home", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.dataHome.value_or("(unset)") + " / " + setting.home.value_or("(unset)"));
    testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", setting.dataHome);
    environment.set("HOME", setting.home);
    std::optional<fs::path> receiving = shareDirectoryPath();
    std::optional<URL> extensions = ShareViewController::shareDirectory();
    EXPECT_EQ(receiving, setting.expected);
    // Fatal, so that past this point both are present or both absent and the dereferences below
    // hold.
    ASSERT_EQ(extensions.has_value(), setting.expected.has_value());
    if (extensions) {
      EXPECT_EQ(extensions->path(), *setting.expected);
    }
  }
}

}  // namespace
}  // namespace zarvo
