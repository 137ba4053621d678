// The principal class in one place: shell/share_view_controller.h lists, for every step
// of the class, the file that defines it, and each listed file defines each step named
// beside it, so that the list cannot drift from the code when a step moves or is added.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

std::string readSource(const fs::path& path) {
  std::ifstream stream(path);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The header's list: member name to the file that defines it. Its lines are
// "//   name name ...  folder/file.cpp".
std::map<std::string, std::string> listedDefinitions(const std::string& header) {
  std::map<std::string, std::string> listed;
  static const std::regex kLine(R"(^//   ((?:[A-Za-z]+ )+) *([a-z_]+/[a-z_]+\.cpp)$)");
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) continue;
    std::istringstream names(match[1].str());
    for (std::string name; names >> name;) listed[name] = match[2].str();
  }
  return listed;
}

// The members the class declares as operations of its own (not the types).
std::set<std::string> declaredMembers(const std::string& header) {
  std::set<std::string> members;
  static const std::regex kDeclaration(
      R"((?:void|std::shared_ptr<ShareViewController>|std::optional<URL>) ([a-zA-Z]+)\()");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), kDeclaration); it != std::sregex_iterator(); ++it) {
    members.insert((*it)[1].str());
  }
  return members;
}

TEST(ClassLayoutTest, EveryStepOfThePrincipalClassIsListedWithTheFileThatDefinesIt) {
  const fs::path root = ZARVO_SOURCE_DIRECTORY;
  const std::string header = readSource(root / "shell" / "share_view_controller.h");
  ASSERT_FALSE(header.empty()) << "shell/share_view_controller.h was not found in " << root;
  std::map<std::string, std::string> listed = listedDefinitions(header);
  std::set<std::string> declared = declaredMembers(header);
  declared.erase("strongSelf");  // Private and inline: defined in the header.
  ASSERT_TRUE(declared.contains("handOff")) << "the declarations were not found";
  for (const std::string& member : declared) {
    SCOPED_TRACE(member);
    auto entry = listed.find(member);
    ASSERT_NE(entry, listed.end()) << "the header does not say which file defines " << member;
    std::string definition = readSource(root / entry->second);
    EXPECT_NE(definition.find("ShareViewController::" + member + "("), std::string::npos)
        << entry->second << " does not define " << member;
  }
  for (const auto& [member, file] : listed) {
    EXPECT_TRUE(declared.contains(member)) << "the header lists " << member << ", which the class does not declare";
  }
}

}  // namespace
}  // namespace zarvo
