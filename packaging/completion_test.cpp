// The installed bash and zsh completions: bash registers them, and completing a command
// line through the registered function (as bash-completion calls it, with COMP_WORDS and
// COMP_CWORD) gives the options of --help, the registry's type identifiers after
// --data, and files where a path goes. zsh, where it is installed, reads its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/ut_type.h"
#include "testing/command_runner.h"
#include "testing/help_text.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// The build must define this macro as the install prefix; every command and completion file these
// tests touch is found under it.
const fs::path kInstalled = ZARVO_INSTALLED_PREFIX;
const fs::path kFramework = "/usr/share/bash-completion/bash_completion";

fs::path bashCompletion(const std::string& command) {
  return kInstalled / "share/bash-completion/completions" / command;
}

// The installed commands that have a bash completion.
std::vector<std::string> completedCommands() {
  std::vector<std::string> commands;
  for (const fs::directory_entry& entry : fs::directory_iterator(kInstalled / "bin")) {
    std::string command = entry.path().filename().string();
    // A command without a bash completion file is left out silently, so callers that loop over
    // this list check nothing at all if it comes back empty.
    if (fs::exists(bashCompletion(command))) commands.push_back(command);
  }
  return commands;
}

// Splits a command line into COMP_WORDS as bash does with its default COMP_WORDBREAKS
// for these lines: at spaces, and at "=", which is a word of its own.
// compopt changes only how readline inserts the replies: outside a real completion
// there is nothing to change, and bash refuses it.
constexpr const char* kCompleter = R"(
compopt() { :; }
source "$1"
source "$2"
line=$3
COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=()
read -ra parts <<<"$line"
for part in "${parts[@]}"; do
  while [[ $part == *=* ]]; do
    [[ -n ${part%%=*} ]] && COMP_WORDS+=("${part%%=*}")
    COMP_WORDS+=("=")
    part=${part#*=}
  done
  [[ -n $part ]] && COMP_WORDS+=("$part")
done
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// What completing `line` (the cursor at its end) offers.
std::set<std::string> complete(const std::string& line) {
  // A line without a space gives npos, and substr then takes the whole line as the command.
  std::string command = line.substr(0, line.find(' '));
  // The word after the script becomes $0, so the framework is $1, the completion file $2 and the
  // line $3. For "zarvo-share --data public.png=/x" the script builds the words zarvo-share,
  // --data, public.png, = and /x, with COMP_CWORD 4; a trailing space adds an empty last word to
  // complete. The installed bin comes first on PATH, so a completion that runs or looks up a
  // command finds the installed one.
  CommandResult result = testing::runCommand(
      {"bash", "-c", kCompleter, "completer", kFramework.string(), bashCompletion(command).string(), line},
      {.environment = {{"PATH", (kInstalled / "bin").string() + ":" + std::getenv("PATH")}}});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  // The script's exit status is that of its closing printf, so an error inside the completion
  // function shows here, as text on standard error.
  EXPECT_EQ(result.standardError, "") << line;
  std::set<std::string> offered;
  std::istringstream lines(result.standardOutput);
  for (std::string reply; std::getline(lines, reply);) {
    // With no replies, printf still prints one empty line; kept, it would turn "nothing offered"
    // into a set holding an empty string.
    if (!reply.empty()) offered.insert(reply);
  }
  return offered;
}

// The long options that `command --help` lists.
std::set<std::string> longOptionsOfHelp(const std::string& command) {
  CommandResult help = testing::runCommand({(kInstalled / "bin" / command).string(), "--help"});
  std::set<std::string> options;
  for (const std::string& option : testing::optionsListedInHelp(help.standardOutput)) {
    // Short options such as -h are dropped because they cannot complete a line that ends in "--".
    if (option.starts_with("--")) options.insert(option);
  }
  return options;
}

// A skip in SetUp keeps the test body from running, so without bash or its framework the zsh test
// is skipped too.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("bash")) GTEST_SKIP() << "bash is not installed";
    if (!fs::exists(kFramework)) GTEST_SKIP() << "bash-completion is not installed (" << kFramework << ")";
    // The two names share the stem "photo.", so a case can tell a single match from several. Each
    // temporary stream closes at the end of its statement, which puts the file on disk before bash
    // looks for it.
    std::ofstream(files.path() / "photo.png") << "png";
    std::ofstream(files.path() / "photo.txt") << "text";
  }

  std::string file(const std::string& name) const { return (files.path() / name).string(); }

  testing::TemporaryDirectory files;
};

TEST_F(CompletionTest, SourcingTheFileAloneRegistersTheCompletion) {
  for (const std::string& command : completedCommands()) {
    SCOPED_TRACE(command);
    // The framework is not sourced here, unlike in complete(): the file has to register its
    // function without it. The && leaves complete -p unrun if sourcing fails.
    CommandResult result = testing::runCommand(
        {"bash", "-c", "source \"$1\" && complete -p \"$2\"", "bash", bashCompletion(command).string(), command});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // regex_match has to cover the whole output, so exactly one registration, with -F and no
    // further options, passes. It is also the form from which kCompleter's sed takes the function
    // name.
    EXPECT_TRUE(std::regex_match(result.standardOutput, std::regex("complete -F \\S+ " + command + "\n")))
        << result.standardOutput;
  }
}

TEST_F(CompletionTest, TwoDashesOfferEveryLongOptionOfHelpAndNothingElse) {
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(completedCommands().empty());
  for (const std::string& command : completedCommands()) {
    SCOPED_TRACE(command);
    std::set<std::string> options = longOptionsOfHelp(command);
    // If the help text gave no options, two empty sets would compare equal below; requiring one
    // known option rules that out.
    EXPECT_TRUE(options.contains("--version"));
    EXPECT_EQ(complete(command + " --"), options);
  }
}

TEST_F(CompletionTest, ShareCompletesOptionsTypesAndFiles) {
  struct Case {
    std::string line;
    std::set<std::string> offered;
  };
  // Replies replace only the last word. A type is therefore offered with its "=", ready for a
  // path, while after "public.png=" the path is a word of its own and comes back without the type.
  // The empty sets check that options taking a free value do not fall back to offering files, and
  // that nothing after "--" is completed as an option. The --opener case finds zarvo-share through
  // the PATH that complete() sets.
  const Case cases[] = {
      {"zarvo-share --da", {"--data"}},
      {"zarvo-share --con", {"--content-text"}},
      {"zarvo-share -",
       {"-h", "--help", "--version", "--file", "--files", "--files-from", "--url", "--text", "--data", "--content-text",
        "--opener", "--notify", "--json", "--report", "--timeout", "--stream-limit", "--require-sandbox",
        "--scenario"}},
      {"zarvo-share --data public.pn", {"public.png="}},
      {"zarvo-share --data com.adobe.pd", {"com.adobe.pdf="}},
      {"zarvo-share --data public.png=" + file("photo.p"), {file("photo.png")}},
      {"zarvo-share --data public.png=" + file("pho"), {file("photo.png"), file("photo.txt")}},
      {"zarvo-share " + file("photo.t"), {file("photo.txt")}},
      {"zarvo-share --json --file " + file("photo.p"), {file("photo.png")}},
      {"zarvo-share --report " + file("photo.t"), {file("photo.txt")}},
      {"zarvo-share --files-from " + file("photo.t"), {file("photo.txt")}},
      {"zarvo-share --timeout ", {}},
      {"zarvo-share --stream-limit ", {}},
      {"zarvo-share --text ", {}},
      {"zarvo-share -- --da", {}},
      {"zarvo-share --opener zarvo-sha", {"zarvo-share"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(complete(c.line), c.offered);
  }
}

TEST_F(CompletionTest, ReceiveCompletesOptionsProgramsAndManifests) {
  std::ofstream(files.path() / "share-1.json") << "{}";
  // Same stem as the manifest, so a completion that offered files of every extension would fail
  // the cases below.
  std::ofstream(files.path() / "share-1.txt") << "not a manifest";
  struct Case {
    std::string line;
    std::set<std::string> offered;
  };
  const Case cases[] = {
      {"zarvo-receive --li", {"--list"}},
      {"zarvo-receive --un", {"--unregister"}},
      {"zarvo-receive --re", {"--register", "--replace"}},
      {"zarvo-receive " + file("share-"), {file("share-1.json")}},
      {"zarvo-receive --json --consume " + file("sh"), {file("share-1.json")}},
      {"zarvo-receive --exec zarvo-rec", {"zarvo-receive"}},
      {"zarvo-receive --sweep ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(complete(c.line), c.offered);
  }
}

TEST_F(CompletionTest, DataOffersTheTypeRegistrysIdentifiers) {
  // The trailing space leaves an empty word to complete, so no prefix narrows the types offered.
  std::set<std::string> offered = complete("zarvo-share --data ");
  // These also keep the loop below from passing on an empty set.
  for (const char* familiar : {"public.png=", "public.plain-text=", "public.jpeg=", "com.adobe.pdf=", "public.data="}) {
    EXPECT_TRUE(offered.contains(familiar)) << familiar;
  }
  for (const std::string& type : offered) {
    // An assertion rather than an expectation, because the next line cuts off the last character
    // as the "=": "public.png=" becomes "public.png".
    ASSERT_TRUE(type.ends_with("=")) << type;
    EXPECT_TRUE(UTType::typeWithIdentifier(type.substr(0, type.size() - 1))) << type;
  }
}

// zsh's completion functions name the same options; zsh itself, where it is installed,
// reads them without a syntax error.
TEST_F(CompletionTest, ZshCompletionsNameEveryLongOptionAndParse) {
  // Only the syntax check needs zsh; the text checks run without it.
  bool haveZsh = testing::onPath("zsh");
  for (const std::string& command : completedCommands()) {
    SCOPED_TRACE(command);
    fs::path file = kInstalled / "share/zsh/vendor-completions" / ("_" + command);
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // zsh's completion system reads the #compdef tag from the first line.
    EXPECT_EQ(text.rfind("#compdef " + command + "\n", 0), 0u);
    for (const std::string& option : longOptionsOfHelp(command)) {
      // The option must stand alone and be followed by its description: "--data[", "--data=[" or,
      // closing a brace group, "--help}'[". So "--files[" does not count as naming --file, since
      // an "s" follows it.
      EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^A-Za-z0-9-])" + option + "(=?\\[|\\}'\\[)"))) << option;
    }
    if (haveZsh) {
      // With -n zsh parses the file without running it.
      CommandResult parsed = testing::runCommand({"zsh", "-n", file.string()});
      EXPECT_EQ(parsed.exitStatus, 0) << parsed.standardError;
      EXPECT_EQ(parsed.standardError, "");
    }
  }
  // Skipping comes last so that the option checks have already run; a failure recorded by them
  // still fails the test.
  if (!haveZsh) GTEST_SKIP() << "zsh is not installed: the options were checked, the syntax was not";
}

}  // namespace
}  // namespace zarvo
