// The zarvo-receive command line, parsed in process: each mode stands alone, a LINK or
// a MANIFEST is what to receive, and the help lists exactly the options the parser
// takes, within 80 columns. What the installed command does with them is
// zarvo_receive_test.cpp's.
#include "receive_command/receive_command_line.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/help_text.h"

namespace zarvo {
namespace {

// The program name goes in first because a command line carries it as argument zero: {"--list"}
// reaches the parser as two arguments. The vector is this function's own copy, so the caller's
// list stays as it was.
std::expected<ReceiveCommandLine, Error> parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zarvo-receive");
  return parseReceiveCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ReceiveCommandLineTest, EachModeStandsAloneAndWhatToReceiveIsKeptAsGiven) {
  auto list = parse({"--list"});
  // Asserted, not expected: the next line dereferences the result, which holds nothing after an
  // error.
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(std::holds_alternative<ListRequest>(*list));
  auto unregistration = parse({"--unregister"});
  ASSERT_TRUE(unregistration) << unregistration.error().message();
  EXPECT_TRUE(std::holds_alternative<UnregisterRequest>(*unregistration));
  // A link, an absolute path and a bare word all parse: whether one can be received is settled
  // later, when it is received.
  for (const char* share : {"zarvo://share?manifest=/m", "/home/u/.local/share/ZarvoShare/share-X.json", "relative"}) {
    SCOPED_TRACE(share);
    auto received = parse({"--json", share});
    ASSERT_TRUE(received) << received.error().message();
    // std::get throws on any other alternative, so this also checks which mode was chosen.
    EXPECT_EQ(std::get<ReceiveRequest>(*received).share, share);
    EXPECT_EQ(std::get<ReceiveRequest>(*received).output, ReceiveRequest::Output::json);
  }
  // The first list spells out its type because the element type cannot be deduced from nested
  // braces alone.
  for (const std::vector<const char*>& arguments : {std::vector<const char*>{"--list", "/m"},
                                                    {"--list", "--json"},
                                                    {"--unregister", "--sweep", "1"},
                                                    {"--unregister", "/m"},
                                                    {"--register", "--unregister"},
                                                    {"--list", "--register"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    auto parsed = parse(arguments);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().isRefusal());
    EXPECT_NE(parsed.error().message().find("cannot be combined"), std::string::npos) << parsed.error().message();
  }
}

TEST(ReceiveCommandLineTest, TheHelpListsExactlyTheOptionsOfTheParserWithinEightyColumns) {
  auto parsed = parse({"--help"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  const std::string help = std::get<ReceiveHelp>(*parsed).text;
  std::vector<std::string> names = receiveCommandLineOptionNames();
  // Compared as sets, so order does not matter, but an option missing on either side fails.
  EXPECT_EQ(testing::optionsListedInHelp(help), std::set<std::string>(names.begin(), names.end()));
  EXPECT_TRUE(help.starts_with("Usage: zarvo-receive ")) << help.substr(0, 80);
  EXPECT_EQ(testing::linesThatDoNotFit(help, 80), std::vector<std::string>{});
  // The line breaks around each heading make it match only as a whole line.
  for (const char* section : {"\nExit status:\n", "\nEnvironment:\n", "\nFiles:\n", "\nExamples:\n"}) {
    EXPECT_NE(help.find(section), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace zarvo
