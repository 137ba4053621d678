// The installed manual pages, as man shows them: one for every installed command,
// rendered without a warning, and naming every option that the command's --help lists
// with the sections a user looks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "testing/command_runner.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

const fs::path kInstalled = ZARVO_INSTALLED_PREFIX;

std::vector<std::string> installedCommands() {
  std::vector<std::string> commands;
  for (const fs::directory_entry& entry : fs::directory_iterator(kInstalled / "bin")) {
    commands.push_back(entry.path().filename().string());
  }
  return commands;
}

// The options that a --help text lists: every -x or --name at the start of an indented
// line, and after a comma there ("-h,--help").
std::set<std::string> optionsOfHelp(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  const std::regex listed(R"(^\s+(-[A-Za-z0-9](?:,--[A-Za-z0-9-]+)?|--[A-Za-z0-9-]+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, listed)) continue;
    std::stringstream names(match[1].str());
    for (std::string name; std::getline(names, name, ',');) options.insert(name);
  }
  return options;
}

// man as a user runs it, at 80 columns, with its warnings on.
CommandResult renderPage(const fs::path& page) {
  return testing::runCommand({"man", "--warnings", "-l", page.string()},
                             {.environment = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MAN_KEEP_FORMATTING", std::nullopt}}});
}

class ManualPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("man")) GTEST_SKIP() << "man (package man-db) is not installed";
  }
};

TEST_F(ManualPageTest, EveryCommandHasAPageThatRendersWithoutWarnings) {
  std::vector<std::string> commands = installedCommands();
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    fs::path page = kInstalled / "share/man/man1" / (command + ".1.gz");
    ASSERT_TRUE(fs::exists(page));
    CommandResult rendered = renderPage(page);
    EXPECT_EQ(rendered.exitStatus, 0);
    EXPECT_EQ(rendered.standardError, "") << "man --warnings";
    // No word is hyphenated at a line's end (man shows that hyphen as U+2010): a path, a
    // link or an option copied from the page would be wrong.
    EXPECT_EQ(rendered.standardOutput.find("\u2010"), std::string::npos) << rendered.standardOutput;
    // The page's title line, and the version in its footer.
    std::string title = command + "(1)";
    std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(rendered.standardOutput.rfind(title, 0), 0u) << rendered.standardOutput.substr(0, 200);
    EXPECT_NE(rendered.standardOutput.find(command + " " ZARVO_VERSION), std::string::npos);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SEE ALSO"}) {
      EXPECT_NE(rendered.standardOutput.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
    }
  }
}

TEST_F(ManualPageTest, EveryOptionOfHelpIsInThePage) {
  for (const std::string& command : installedCommands()) {
    SCOPED_TRACE(command);
    CommandResult help = testing::runCommand({(kInstalled / "bin" / command).string(), "--help"});
    ASSERT_EQ(help.exitStatus, 0);
    std::set<std::string> options = optionsOfHelp(help.standardOutput);
    EXPECT_TRUE(options.contains("--help"));
    EXPECT_TRUE(options.contains("--version"));
    std::string page = renderPage(kInstalled / "share/man/man1" / (command + ".1.gz")).standardOutput;
    for (const std::string& option : options) {
      const std::regex named("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
      EXPECT_TRUE(std::regex_search(page, named)) << option;
    }
  }
}

// zarvo-share's page has what its --help says about the exit statuses, the
// environment, the files and examples, each where a reader of manual pages looks.
TEST_F(ManualPageTest, TheSharePageHasExitStatusEnvironmentFilesAndExamples) {
  std::string page = renderPage(kInstalled / "share/man/man1/zarvo-share.1.gz").standardOutput;
  for (const char* text : {"Exit status:", "\nENVIRONMENT\n", "XDG_DATA_HOME", "HOME", "DISPLAY", "\nFILES\n",
                           "share-UUID.json", "\nEXAMPLES\n", "$ zarvo-share report.pdf", "zarvo-receive(1)"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // Each exit status that --help lists stands in the page as a tagged paragraph: its
  // number, then the first words of what it means.
  std::string help = testing::runCommand({(kInstalled / "bin/zarvo-share").string(), "--help"}).standardOutput;
  std::istringstream lines(help.substr(help.find("Exit status:")));
  const std::regex status(R"(^  (\d)  (\w+) (\w+))");
  int statuses = 0;
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    std::smatch match;
    if (!std::regex_search(line, match, status)) continue;
    ++statuses;
    // groff justifies the line: any run of spaces between the words.
    EXPECT_TRUE(std::regex_search(page, std::regex("\n +" + match[1].str() + " +" + match[2].str() + " +" +
                                                   match[3].str() + "\\b")))
        << line;
  }
  EXPECT_GE(statuses, 4) << help;
}

TEST(OptionsOfHelpTest, FindsTheListedOptionsOnly) {
  EXPECT_EQ(optionsOfHelp("Usage: x [OPTIONS]\n  -h,--help   Print\n  --data TYPE=PATH ...  Share --not-this\n"
                          "  --json      Print\nSee --nor-this.\n"),
            (std::set<std::string>{"-h", "--help", "--data", "--json"}));
}

}  // namespace
}  // namespace zarvo
