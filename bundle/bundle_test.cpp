// The bundle's property lists as the build installs them: the information property
// list names the principal class and the share extension point and offers the
// extension for files, web links and text; both sandbox entitlements are on. And the
// reader's errors name the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/property_list.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

const fs::path kBuildBundle = ZARVO_BUILD_BUNDLE_DIRECTORY;
const fs::path kSourceBundle = fs::path(ZARVO_SOURCE_DIRECTORY) / "bundle";

// The parsed file; a failure naming what went wrong when it cannot be read.
std::optional<PropertyList> read(const fs::path& path) {
  std::expected<PropertyList, Error> list = PropertyList::readFile(path);
  if (!list) {
    ADD_FAILURE() << list.error().message();
    return std::nullopt;
  }
  return std::move(*list);
}

TEST(BundleTest, TheBuildInstallsTheSourcePropertyListsUnchanged) {
  for (const char* name : {"Info.plist", "ZarvoShare.entitlements"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(kBuildBundle / name));
    EXPECT_EQ(testing::readFile(kBuildBundle / name), testing::readFile(kSourceBundle / name));
  }
}

TEST(BundleTest, InfoPlistNamesThePrincipalClassAndTheShareExtensionPoint) {
  std::optional<PropertyList> info = read(kBuildBundle / "Info.plist");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->string({"NSExtension", "NSExtensionPrincipalClass"}), "ShareViewController")
      << "the plain class name, not qualified by the module";
  EXPECT_EQ(info->string({"NSExtension", "NSExtensionPointIdentifier"}), "com.apple.share-services");
  EXPECT_EQ(info->string({"LSMinimumSystemVersion"}), "13.0");
  EXPECT_EQ(info->string({"CFBundlePackageType"}), "XPC!");
  std::optional<std::string> identifier = info->string({"CFBundleIdentifier"});
  ASSERT_TRUE(identifier);
  EXPECT_FALSE(identifier->empty());
  EXPECT_EQ(identifier->find(' '), std::string::npos);
  std::optional<std::string> executable = info->string({"CFBundleExecutable"});
  ASSERT_TRUE(executable);
  EXPECT_FALSE(executable->empty());
}

TEST(BundleTest, ActivationRuleOffersTheExtensionForFilesWebLinksAndText) {
  std::optional<PropertyList> info = read(kBuildBundle / "Info.plist");
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->isDictionary({"NSExtension", "NSExtensionAttributes", "NSExtensionActivationRule"}))
      << "a dictionary of supported kinds, not a predicate string";
  EXPECT_FALSE(info->string({"NSExtension", "NSExtensionAttributes", "NSExtensionActivationRule"}))
      << "TRUEPREDICATE is for development only";
  std::optional<std::int64_t> files =
      info->integer({"NSExtension", "NSExtensionAttributes", "NSExtensionActivationRule",
                     "NSExtensionActivationSupportsFileWithMaxCount"});
  std::optional<std::int64_t> webLinks =
      info->integer({"NSExtension", "NSExtensionAttributes", "NSExtensionActivationRule",
                     "NSExtensionActivationSupportsWebURLWithMaxCount"});
  ASSERT_TRUE(files);
  ASSERT_TRUE(webLinks);
  EXPECT_GE(*files, 1);
  EXPECT_GE(*webLinks, 1);
  EXPECT_EQ(info->boolean({"NSExtension", "NSExtensionAttributes", "NSExtensionActivationRule",
                           "NSExtensionActivationSupportsText"}),
            true);
}

TEST(BundleTest, BothSandboxEntitlementsAreOn) {
  for (const fs::path& bundle : {kSourceBundle, kBuildBundle}) {
    SCOPED_TRACE(bundle);
    std::optional<PropertyList> entitlements = read(bundle / "ZarvoShare.entitlements");
    ASSERT_TRUE(entitlements);
    EXPECT_EQ(entitlements->boolean({"com.apple.security.app-sandbox"}), true);
    EXPECT_EQ(entitlements->boolean({"com.apple.security.files.user-selected.read-only"}), true);
  }
}

TEST(PropertyListTest, AsksForAValueOfTheRightKindOnly) {
  std::optional<PropertyList> info = read(kBuildBundle / "Info.plist");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->boolean({"CFBundlePackageType"})) << "a string is no boolean";
  EXPECT_FALSE(info->integer({"CFBundlePackageType"}));
  EXPECT_FALSE(info->string({"NSExtension"})) << "a dictionary is no string";
  EXPECT_FALSE(info->isDictionary({"CFBundlePackageType"}));
  EXPECT_FALSE(info->string({"CFBundlePackageType", "deeper"})) << "a string has no keys";
  EXPECT_FALSE(info->string({"NoSuchKey"}));
  EXPECT_TRUE(info->isDictionary({}));
}

class PropertyListErrorsTest : public ::testing::Test {
 protected:
  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

// Fails the test unless reading `path` gives none and an error naming the file.
void expectReadErrorNaming(const fs::path& path) {
  SCOPED_TRACE(path);
  std::expected<PropertyList, Error> list = PropertyList::readFile(path);
  ASSERT_FALSE(list);
  std::string error = list.error().message();
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_GT(error.size(), path.string().size()) << "what was wrong is said too";
}

TEST_F(PropertyListErrorsTest, ReadErrorsNameTheFile) {
  fs::path notAPlist = directory / "notes.plist";
  std::ofstream(notAPlist) << "this is not a property list {\n";
  fs::path empty = directory / "empty.plist";
  std::ofstream{empty};
  fs::path truncated = directory / "truncated.plist";
  std::string whole = testing::readFile(kBuildBundle / "Info.plist");
  std::ofstream(truncated) << whole.substr(0, whole.size() / 2);
  for (const fs::path& path : {directory / "missing.plist", notAPlist, empty, truncated}) {
    expectReadErrorNaming(path);
  }
}

TEST_F(PropertyListErrorsTest, ADirectoryInPlaceOfTheFileIsAnErrorNotAnException) {
  fs::path aDirectory = directory / "Info.plist";
  fs::create_directory(aDirectory);
  try {
    expectReadErrorNaming(aDirectory);
  } catch (const std::exception& exception) {
    ADD_FAILURE() << "readFile threw instead of reporting an error: " << exception.what();
  }
}

}  // namespace
}  // namespace zarvo
