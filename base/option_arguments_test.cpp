// What a command's parser is given of its command line: an empty value given with "="
// stays an empty value, a flag given any value is refused naming it, and nothing after
// "--" is touched.
#include "base/option_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

// Both kinds are filled so that the cases reach each branch; "--unknown" is in neither set and
// must pass through.
const OptionKinds kOptions{.takingValues = {"--report", "--exec"}, .flags = {"--json", "--help"}};

// Taken by value because the program's name is put in front: index 0 is copied without being
// examined, so the first argument under test has to sit at index 1.
std::expected<std::vector<std::string>, Error> prepared(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "command");
  std::expected<ParserArguments, Error> arguments =
      argumentsForTheParser(static_cast<int>(argv.size()), argv.data(), kOptions);
  if (!arguments) return std::unexpected(arguments.error());
  // Copied into strings of their own, since the C strings point into `arguments`, which ends with
  // this call.
  return std::vector<std::string>(arguments->argv(), arguments->argv() + arguments->argc());
}

TEST(OptionArgumentsTest, AnEmptyValueStaysEmptyAndEverythingElseAsItIs) {
  // In the first case two arguments become three after the program's name, so "note" is not taken
  // as the report's value.
  const std::pair<std::vector<const char*>, std::vector<std::string>> cases[] = {
      {{"--report=", "note"}, {"command", "--report", "", "note"}},
      {{"--report=r.json", "note"}, {"command", "--report=r.json", "note"}},
      {{"--exec=", "--json"}, {"command", "--exec", "", "--json"}},
      {{"--json", "--report", "x"}, {"command", "--json", "--report", "x"}},
      {{"--unknown=", "--unknown=x"}, {"command", "--unknown=", "--unknown=x"}},  // The parser names it.
      {{"--", "--report=", "--json=false"}, {"command", "--", "--report=", "--json=false"}},
      {{"a=b", "-x=1"}, {"command", "a=b", "-x=1"}},
  };
  for (const auto& [argv, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    std::expected<std::vector<std::string>, Error> arguments = prepared(argv);
    // The message is evaluated only when the assertion fails, so error() is not called on a result
    // that holds a value.
    ASSERT_TRUE(arguments.has_value()) << arguments.error().message();
    EXPECT_EQ(*arguments, expected);
  }
}

TEST(OptionArgumentsTest, AFlagGivenAValueIsRefusedNamingIt) {
  // An empty value is refused as well, because flags are checked before empty values; a newline in
  // the value is shown escaped.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--json=false"}, "--json: takes no value, but was given \"false\""},
      {{"--json="}, "--json: takes no value, but was given \"\""},
      {{"note", "--help=1"}, "--help: takes no value, but was given \"1\""},
      {{"--json=a\nb"}, "--json: takes no value, but was given \"a\\nb\""},
  };
  for (const auto& [argv, message] : cases) {
    SCOPED_TRACE(message);
    std::expected<std::vector<std::string>, Error> arguments = prepared(argv);
    // ASSERT rather than EXPECT: error() below may be called only when there is no value.
    ASSERT_FALSE(arguments.has_value());
    EXPECT_TRUE(arguments.error().isRefusal());
    EXPECT_EQ(arguments.error().message(), message);
  }
}

}  // namespace
}  // namespace zarvo
