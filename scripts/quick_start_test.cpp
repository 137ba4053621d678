// The README's quick start, as a newcomer runs it: its marked commands, as written,
// from the top of the clone, in a home of their own where no zarvo: handler is
// registered, each block printing what the README says it prints. scripts/share and
// scripts/receive use the tree the release suite installed (ZARVO_INSTALLED), so that
// nothing is built twice; the release configuration alone runs this.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TemporaryDesktop;

const fs::path kSource = ZARVO_SOURCE_DIRECTORY;

// A step of the quick start: the commands of a block marked "<!-- quick-start: run -->"
// and what the block marked "<!-- quick-start: output -->" after it says they print.
struct Step {
  std::string commands;
  std::string output;
};

// The fenced block that follows the marker at `at` in `text`: its lines, each ending in a
// line break; `at` moves past it. Empty when the marker has no block after it.
std::string blockAfter(const std::string& text, std::size_t& at) {
  std::size_t open = text.find("```", at);
  std::size_t start = text.find('\n', open);
  std::size_t close = text.find("\n```", start);
  if (open == std::string::npos || start == std::string::npos || close == std::string::npos) return "";
  at = close + 4;
  return text.substr(start + 1, close - start);
}

std::vector<Step> quickStartOf(const std::string& readme) {
  std::vector<Step> steps;
  const std::string run = "<!-- quick-start: run -->", output = "<!-- quick-start: output -->";
  for (std::size_t at = readme.find(run); at != std::string::npos; at = readme.find(run, at)) {
    at += run.size();
    Step step{.commands = blockAfter(readme, at), .output = ""};
    std::size_t next = readme.find(run, at);
    std::size_t printed = readme.find(output, at);
    if (printed != std::string::npos && printed < next) {
      at = printed + output.size();
      step.output = blockAfter(readme, at);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// What the README shows as a pattern: "…" stands for any text within a line (a UUID,
// an age), and /home/you for the home the commands ran in.
std::regex patternOf(std::string expected, const std::string& home) {
  for (std::size_t at; (at = expected.find("/home/you")) != std::string::npos;) expected.replace(at, 9, home);
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string pattern = std::regex_replace(expected, special, R"(\$&)");
  for (std::size_t at; (at = pattern.find("…")) != std::string::npos;)
    pattern.replace(at, std::string("…").size(), "[^\\n]*");
  return std::regex(pattern);
}

TEST(QuickStartTest, TheReadmesCommandsPrintWhatTheReadmeSaysOnAFreshMachine) {
  const std::vector<Step> steps = quickStartOf(testing::readFile(kSource / "README.md"));
  ASSERT_GE(steps.size(), 2u) << "the README marks its share and what was received";
  TemporaryDesktop desktop;
  auto environment = desktop.environment(TemporaryDesktop::Display::none);
  // The user's own home, as a newcomer's is: the share directory is the default one.
  environment["XDG_DATA_HOME"] = std::nullopt;
  environment["XDG_CONFIG_HOME"] = std::nullopt;
  environment["ZARVO_INSTALLED"] = testing::installedPrefix();
  const std::string home = desktop.home().string();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.commands);
    ASSERT_FALSE(step.commands.empty());
    ASSERT_FALSE(step.output.empty()) << "the README says what the commands print";
    CommandResult result = testing::runCommand({"bash", "-e", "-c", "cd \"$0\"\n" + step.commands, kSource.string()},
                                               {.environment = environment});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // As a terminal shows it: here everything on standard error comes first.
    const std::string shown = result.standardError + result.standardOutput;
    EXPECT_TRUE(std::regex_match(shown, patternOf(step.output, home))) << "printed:\n"
                                                                       << shown << "the README says:\n"
                                                                       << step.output;
  }
  EXPECT_FALSE(fs::exists(desktop.home() / ".config" / "mimeapps.list")) << "no default was changed";
}

}  // namespace
}  // namespace zarvo
