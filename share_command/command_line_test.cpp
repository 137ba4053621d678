// The command line: items keep their order across options, options have their defaults
// and take values, a usage error names the argument at fault, a command line with
// nothing to share is one, and help is asked for; the help lists exactly the options
// the parser takes, within 80 columns.
#include "share_command/command_line.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/help_text.h"

namespace zarvo {
namespace {

// Puts the program name in argv[0], so that the tests list only what a user types. `arguments` is
// taken by value, so a caller's table is left unchanged. No null pointer follows the last
// argument, unlike in main's argv, so the parser must stop by `argc`.
std::expected<CommandRequest, Error> parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zarvo-share");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, ItemsKeepTheirCommandLineOrderAcrossOptions) {
  // An option with a value takes exactly the one argument after it: "b" belongs to --text, and "c"
  // is a bare ITEM again. The --data value stays whole as "t=f", and after "--" even "--h" is an
  // ITEM.
  auto parsed =
      parse({"a", "--text", "b", "c", "--file", "d", "--url", "https://e", "--data", "t=f", "g", "--", "--h"});
  // This must stop the test on failure, because the next line dereferences the result. The
  // streamed message is evaluated only on failure, when there is an error to read.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // Throws if the request is a HelpRequest or NothingToShare, which GoogleTest reports as a
  // failure of this test.
  const CommandLine& line = std::get<CommandLine>(*parsed);
  using Kind = ItemArgument::Kind;
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::bare, "a"},        {Kind::text, "b"},   {Kind::bare, "c"}, {Kind::file, "d"},
      {Kind::url, "https://e"}, {Kind::data, "t=f"}, {Kind::bare, "g"}, {Kind::bare, "--h"},
  };
  // Asserted before the loop, which indexes `line.items` up to the expected size.
  ASSERT_EQ(line.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line.items[i].kind, expected[i].first);
    EXPECT_EQ(line.items[i].value, expected[i].second);
  }
}

// What a file manager passes after --files are files; whatever option brings an item
// says what it is, and ITEMs before --files keep the bare rule.
TEST(CommandLineTest, EveryItemAfterFilesIsAFile) {
  // "--" ends the options but not the effect of --files: "--d" and "e" are still listed files. "a"
  // came too early to be one, and "c" is the value of --text.
  auto parsed = parse({"a", "--files", "b", "--text", "c", "--", "--d", "e"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const CommandLine& line = std::get<CommandLine>(*parsed);
  using Kind = ItemArgument::Kind;
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::bare, "a"}, {Kind::listedFile, "b"}, {Kind::text, "c"}, {Kind::listedFile, "--d"}, {Kind::listedFile, "e"},
  };
  ASSERT_EQ(line.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line.items[i].kind, expected[i].first);
    EXPECT_EQ(line.items[i].value, expected[i].second);
    // The search also catches "--files", which contains "--file", so neither spelling may appear
    // in the name.
    EXPECT_EQ(line.items[i].name().find("--file"), std::string::npos) << "an ITEM is named as it was written";
  }
}

// A list's paths go where the option stood, among the other items.
TEST(CommandLineTest, AListOfFilesKeepsItsPlaceAmongTheItems) {
  // A position is the number of items seen before the option; other lists do not count. "first"
  // stands before any item (0), "-" after "a" and "b" (2), and "last" after "c" (3), which equals
  // the item count and so means the end. --files does not turn a later option into a file.
  auto parsed =
      parse({"--files-from", "first", "a", "--text", "b", "--files-from", "-", "--files", "c", "--files-from=last"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const CommandLine& line = std::get<CommandLine>(*parsed);
  ASSERT_EQ(line.items.size(), 3u);
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"first", 0}, {"-", 2}, {"last", 3}};
  ASSERT_EQ(line.fileLists.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line.fileLists[i].file, expected[i].first);
    EXPECT_EQ(line.fileLists[i].position, expected[i].second);
  }
  EXPECT_EQ(line.fileLists[1].name(), "--files-from -");
}

TEST(CommandLineTest, OptionsHaveTheirDefaultsAndTakeValues) {
  // The "x" is needed: with nothing to share, the request would hold no CommandLine to read the
  // defaults from.
  auto parsedDefaults = parse({"x"});
  ASSERT_TRUE(parsedDefaults) << parsedDefaults.error().message();
  const CommandLine& defaults = std::get<CommandLine>(*parsedDefaults);
  EXPECT_EQ(defaults.opener, std::vector<std::string>{"xdg-open"});
  EXPECT_EQ(defaults.timeoutSeconds, 30);
  EXPECT_FALSE(defaults.json);
  // There is no ITEM here; --content-text alone makes this a share.
  auto parsed =
      parse({"--json", "--opener", "/bin/true", "--timeout", "2.5", "--report", "r.json", "--content-text", "hi"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  const CommandLine& line = std::get<CommandLine>(*parsed);
  EXPECT_TRUE(line.json);
  // The given opener replaces the default "xdg-open" and is not appended to it.
  EXPECT_EQ(line.opener, std::vector<std::string>{"/bin/true"});
  EXPECT_EQ(line.timeoutSeconds, 2.5);
  // An optional without a value never equals a string, so this and the next check also prove that
  // the option was recorded.
  EXPECT_EQ(line.reportFile, "r.json");
  EXPECT_EQ(line.contentText, "hi");
}

TEST(CommandLineTest, UsageErrorsNameTheArgument) {
  // Each pair is a command line and a piece of text its error must contain. A byte that is not
  // text is shown escaped, as \xff. Standard input may be claimed once across --files-from and
  // --data together. In "a=b=-" the path is "b=-", not "-", so the clash is reported with "t=-".
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--unknown"}, "--unknown"},
      {{"--file"}, "--file"},
      {{"--timeout", "-1"}, "--timeout"},
      {{"--timeout", "inf"}, "--timeout"},
      {{"--timeout", "1e10"}, "--timeout"},
      {{"--opener", ""}, "--opener"},
      {{"--scenario", "s.json", "item"}, "--scenario"},
      {{"--scenario", "s.json", "--content-text", "x"}, "--scenario"},
      {{"--bogus\xff"}, "--bogus\\xff"},
      {{"--json=false", "x"}, "--json: takes no value, but was given \"false\""},
      {{"--notify=0", "x"}, "--notify: takes no value"},
      {{"--files-from"}, "--files-from"},
      {{"--files-from", "-", "--files-from", "-"}, "--files-from -: standard input can be read only once"},
      {{"--data", "t=-", "--files-from", "-"}, "--files-from -: standard input can be read only once, and --data t=-"},
      {{"--files-from", "-", "--data", "a=b=-", "--data", "t=-"}, "and --data t=-"},
      {{"--scenario", "s.json", "--files-from", "l"}, "--scenario"},
  };
  for (const auto& [arguments, mentions] : cases) {
    SCOPED_TRACE(mentions);
    auto parsed = parse(arguments);
    ASSERT_FALSE(parsed);
    // A usage error has to be a refusal, not just any kind of error.
    EXPECT_TRUE(parsed.error().isRefusal());
    EXPECT_NE(parsed.error().message().find(mentions), std::string::npos) << parsed.error().message();
  }
}

TEST(CommandLineTest, ATimeOutIsSecondsInDigitsOrRefused) {
  for (const auto& [text, seconds] : std::initializer_list<std::pair<const char*, double>>{
           {"5", 5}, {"0.5", 0.5}, {"0.001", 0.001}, {"031536000", 31536000}, {"2.50", 2.5}}) {
    SCOPED_TRACE(text);
    auto parsed = parse({"--timeout", text, "x"});
    ASSERT_TRUE(parsed) << parsed.error().message();
    // An exact comparison of doubles: "0.001" must give the very value that the compiler gives the
    // literal 0.001, with no rounding of its own.
    EXPECT_EQ(std::get<CommandLine>(*parsed).timeoutSeconds, seconds);
  }
  for (const char* text : {"", "0", "0.0", "0.0009", "-1", "+5", " 5", "5 ", "0x10", "1e1", "1e-300", ".5", "5.",
                           "1.2.3", "inf", "nan", "31536000.5", "5s"}) {
    SCOPED_TRACE(text);
    // No ITEM is given, yet the bad value must be reported. If it were accepted, the result would
    // be NothingToShare, which counts as a value and fails the next check.
    auto parsed = parse({"--timeout", text});
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().isRefusal());
    EXPECT_NE(parsed.error().message().find("--timeout"), std::string::npos) << parsed.error().message();
  }
}

TEST(CommandLineTest, AStreamLimitIsASizeInDigitsOrRefused) {
  // Suffixes are powers of 1024 in either case, with or without "B" or "iB": "2kb" is 2 * 1024 =
  // 2048. The last two rows lie at the upper edge: 2^64 - 1 is the largest 64-bit value, and
  // 17179869183G is (2^34 - 1) * 2^30 = 2^64 - 2^30, which still fits.
  const std::pair<const char*, std::uint64_t> accepted[] = {
      {"1", 1},
      {"512K", 512u << 10},
      {"3m", 3u << 20},
      {"4G", std::uint64_t{4} << 30},
      {"4GiB", std::uint64_t{4} << 30},
      {"2kb", 2048},
      {"7B", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"17179869183G", std::uint64_t{17179869183} << 30},
  };
  for (const auto& [text, size] : accepted) {
    SCOPED_TRACE(text);
    auto parsed = parse({"--stream-limit", text, "x"});
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(std::get<CommandLine>(*parsed).streamLimit, size);
  }
  // Each would otherwise be read as some other size: wrapped, capped or cut short.
  for (const char* text : {"", "0", "0K", "-1", "-18446744073709551613", "+5", " 7", "7 ", "1e3", "0x10", "1.5G",
                           "18446744073709551616", "17179869184G", "99999999999G", "4T", "4GG", "K"}) {
    // In 64-bit arithmetic "-18446744073709551613" would wrap to 3, and "17179869184G", 2^34 *
    // 2^30 = 2^64, would wrap to 0. Reading only the leading digits would turn "1e3" into 1.
    SCOPED_TRACE(text);
    auto parsed = parse({"--stream-limit", text});
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().isRefusal());
    EXPECT_NE(parsed.error().message().find("--stream-limit"), std::string::npos) << parsed.error().message();
  }
}

// "--option=" gives the option an empty value; it never takes the next argument for it.
TEST(CommandLineTest, AnEmptyValueAfterAnEqualsSignStaysEmpty) {
  // "note" and "x" follow options that already have their empty values, so they become bare ITEMs.
  // "--url=" comes after "--" and is an ITEM too, not an empty link.
  auto parsed = parse({"--report=", "note", "--text=", "x", "--content-text=", "--", "--url="});
  ASSERT_TRUE(parsed) << parsed.error().message();
  const CommandLine& line = std::get<CommandLine>(*parsed);
  // Given but empty differs from not given: the optional must hold "", since one without a value
  // would compare unequal.
  EXPECT_EQ(line.reportFile, "");
  EXPECT_EQ(line.contentText, "");
  using Kind = ItemArgument::Kind;
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::bare, "note"}, {Kind::text, ""}, {Kind::bare, "x"}, {Kind::bare, "--url="}};
  ASSERT_EQ(line.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line.items[i].kind, expected[i].first);
    EXPECT_EQ(line.items[i].value, expected[i].second);
  }
}

// Nothing to share at all is a usage error of its own; any one thing to share, the
// item's own text alone or an empty text included, or a scenario, is a command line.
TEST(CommandLineTest, NothingToShareIsAUsageErrorAndAnyOneThingIsAShare) {
  // --files alone only changes how later ITEMs are read and brings none itself. The other options
  // say how to share or report, not what.
  const std::vector<std::vector<const char*>> nothing = {
      {},
      {"--json"},
      {"--files"},
      {"--files", "--"},
      {"--notify", "--timeout", "5", "--report", "r.json"},
      {"--opener", "/bin/true"},
  };
  for (const std::vector<const char*>& arguments : nothing) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    auto parsed = parse(arguments);
    // NothingToShare arrives as a value of the request, not as an Error, so a caller can tell it
    // apart and print the usage lines.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(std::holds_alternative<NothingToShare>(*parsed));
  }
  // What counts is that an argument was given, not what it holds: "" is an ITEM, and a list counts
  // before its paths are known. "t=-x" names a file called "-x", so it does not compete with
  // "--files-from -" for standard input.
  const std::vector<std::vector<const char*>> something = {
      {"a"},
      {""},
      {"--file", "f"},
      {"--files", "--", "f"},
      {"--url", "https://e"},
      {"--text", ""},
      {"--data", "t=f"},
      {"--files-from", "-"},
      {"--files-from", "-", "--data", "t=-x"},
      {"--content-text", "hi"},
      {"--content-text", ""},
      {"--scenario", "s.json"},
  };
  for (const std::vector<const char*>& arguments : something) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    auto parsed = parse(arguments);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(std::holds_alternative<CommandLine>(*parsed));
  }
  EXPECT_TRUE(commandUsage().starts_with("Usage: zarvo-share ")) << commandUsage();
  EXPECT_TRUE(commandUsage().ends_with("\n"));
}

TEST(CommandLineTest, TheHelpListsExactlyTheOptionsOfTheParserWithinEightyColumns) {
  auto parsed = parse({"--help"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  const std::string help = std::get<HelpRequest>(*parsed).text;
  // Kept in a variable because the set below needs both iterators from the same vector; two calls
  // would give iterators into different ones.
  std::vector<std::string> names = commandLineOptionNames();
  // Equality checks both directions: an option missing from the help fails, and so does one the
  // parser does not take.
  EXPECT_EQ(testing::optionsListedInHelp(help), std::set<std::string>(names.begin(), names.end()));
  EXPECT_TRUE(help.starts_with(commandUsage())) << "the help begins with the usage lines";
  // Comparing with an empty list, rather than checking a count, makes a failure print the lines
  // that are too long.
  EXPECT_EQ(testing::linesThatDoNotFit(help, 80), std::vector<std::string>{});
  for (const char* section :
       {"\nWhat to share:\n", "\nWhere it goes:\n", "\nOutput:\n", "\nLimits:\n", "\nExit status:\n",
        "\nEnvironment:\n", "\nFiles:\n", "\nExamples:\n", "zarvo-receive --register"}) {
    EXPECT_NE(help.find(section), std::string::npos) << section;
  }
  // Words of the extension's own, which a user of the command does not know.
  for (const char* inner : {"host", "workspace", "principal class", "payload"}) {
    // A plain substring search, so a longer word that contains one of these, such as "localhost",
    // fails as well.
    EXPECT_EQ(help.find(inner), std::string::npos) << inner;
  }
}

TEST(CommandLineTest, HelpIsAskedFor) {
  // The first element spells out its type so that the loop can deduce it for the braced second
  // one. Help wins over an ITEM given before it, and --help alone does not count as nothing to
  // share.
  for (const std::vector<const char*>& arguments : {std::vector<const char*>{"--help"}, {"item", "-h"}}) {
    SCOPED_TRACE(arguments.back());
    auto parsed = parse(arguments);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(*parsed));
  }
}

}  // namespace
}  // namespace zarvo
