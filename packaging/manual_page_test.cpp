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
#include "testing/help_text.h"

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

// man as a user runs it, at 80 columns, with its warnings on.
CommandResult renderPage(const fs::path& page) {
  return testing::runCommand(
      {"man", "--warnings", "-l", page.string()},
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
    std::set<std::string> options = testing::optionsListedInHelp(help.standardOutput);
    EXPECT_TRUE(options.contains("--help"));
    EXPECT_TRUE(options.contains("--version"));
    std::string page = renderPage(kInstalled / "share/man/man1" / (command + ".1.gz")).standardOutput;
    for (const std::string& option : options) {
      const std::regex named("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
      EXPECT_TRUE(std::regex_search(page, named)) << option;
    }
  }
}

std::string helpOf(const std::string& command) {
  return testing::runCommand({(kInstalled / "bin" / command).string(), "--help"}).standardOutput;
}

std::string pageOf(const std::string& command) {
  return renderPage(kInstalled / "share/man/man1" / (command + ".1.gz")).standardOutput;
}

// The sections a reader of manual pages looks for, in the order they stand; SEE ALSO
// names the other command and xdg-mime(1); FILES names installed paths, never one
// relative to the command.
TEST_F(ManualPageTest, EveryPageHasTheSectionsAReaderLooksForInOrder) {
  const std::pair<const char*, const char*> commands[] = {{"zarvo-share", "zarvo-receive(1)"},
                                                          {"zarvo-receive", "zarvo-share(1)"}};
  for (const auto& [command, other] : commands) {
    SCOPED_TRACE(command);
    std::string page = pageOf(command);
    std::size_t previous = 0;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                                "EXAMPLES", "SEE ALSO"}) {
      std::size_t at = page.find("\n" + std::string(section) + "\n");
      ASSERT_NE(at, std::string::npos) << section << " in:\n" << page;
      EXPECT_GT(at, previous) << section << " stands after the one before it";
      previous = at;
    }
    std::string seeAlso = page.substr(page.find("\nSEE ALSO\n"));
    for (const char* named : {other, "xdg-mime(1)"}) EXPECT_NE(seeAlso.find(named), std::string::npos) << named;
    std::string files = page.substr(page.find("\nFILES\n"), page.find("\nEXAMPLES\n") - page.find("\nFILES\n"));
    EXPECT_EQ(files.find("../"), std::string::npos) << files;
    EXPECT_NE(files.find("\n       /usr/share/"), std::string::npos) << "an installed path: " << files;
    // The option groups of --help are subsections of OPTIONS, headed without a colon.
    std::string options =
        page.substr(page.find("\nOPTIONS\n"), page.find("\nEXIT STATUS\n") - page.find("\nOPTIONS\n"));
    EXPECT_TRUE(std::regex_search(options, std::regex("\n   [A-Z][a-z ]+[a-z]\n"))) << options;
    EXPECT_EQ(options.find(":\n"), std::string::npos) << options;
  }
}

// What --help says of exit statuses and examples stands where a reader looks: each
// status a tagged paragraph of EXIT STATUS, its number then the first words of what it
// means; each example on one line of EXAMPLES, as it can be copied.
TEST_F(ManualPageTest, TheExitStatusesAndExamplesOfHelpStandInThePage) {
  for (const char* command : {"zarvo-share", "zarvo-receive"}) {
    SCOPED_TRACE(command);
    const std::string help = helpOf(command);
    const std::string page = pageOf(command);
    const std::size_t statusAt = page.find("\nEXIT STATUS\n");
    ASSERT_NE(statusAt, std::string::npos) << page;
    const std::string statuses = page.substr(statusAt, page.find("\nENVIRONMENT\n") - statusAt);
    std::istringstream lines(help.substr(help.find("Exit status:")));
    const std::regex status(R"(^  (\d)  (\w+)[ :,]+(\w+))");
    int found = 0;
    for (std::string line; std::getline(lines, line) && !line.empty();) {
      std::smatch match;
      if (!std::regex_search(line, match, status)) continue;
      ++found;
      EXPECT_TRUE(std::regex_search(statuses, std::regex("\n       " + match[1].str() + " +" + match[2].str() +
                                                         "[ :,]+" + match[3].str() + "\\b")))
          << line << " in:\n"
          << statuses;
    }
    EXPECT_GE(found, 3) << help;

    const std::size_t examplesAt = page.find("\nEXAMPLES\n");
    ASSERT_NE(examplesAt, std::string::npos) << page;
    const std::string examples = page.substr(examplesAt, page.find("\nSEE ALSO\n") - examplesAt);
    std::istringstream helpLines(help.substr(help.find("\nExamples:\n")));
    int shown = 0;
    for (std::string line; std::getline(helpLines, line);) {
      if (!line.starts_with("  $ ")) continue;
      ++shown;
      EXPECT_TRUE(std::regex_search(
          examples,
          std::regex("\n +" + std::regex_replace(line.substr(2), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     "\n")))
          << "on one line: " << line << " in:\n"
          << examples;
    }
    EXPECT_GE(shown, 3) << help;
  }
  EXPECT_NE(pageOf("zarvo-share").find("$ zarvo-share report.pdf"), std::string::npos);
}

TEST(OptionsOfHelpTest, FindsTheListedOptionsOnly) {
  const std::string help =
      "Usage: x [OPTIONS]\n  -h, --help   Print\n  --data TYPE=PATH ...  Share --not-this\n"
      "                         --nor-this, a continuation\n      --version  Print\n  -q  Quiet\n"
      "  --json      Print\nSee --nor-this.\n";
  EXPECT_EQ(testing::optionsListedInHelp(help),
            (std::set<std::string>{"-h", "--help", "--data", "--version", "-q", "--json"}));
}

}  // namespace
}  // namespace zarvo
