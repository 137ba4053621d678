/*
 * Copies a command line argument by argument, splitting or refusing some "--name=value" spellings,
 * and pairs the result with the C string pointers a parser reads.
 */
#include "base/option_arguments.h"

#include <string_view>

#include "base/displayed.h"

namespace zarvo {
namespace {

// A value as a message shows it: always in quotes, so that an empty one shows.
std::string quoted(std::string_view value) {
  std::string shown = displayed(value);
  return shown == value ? "\"" + shown + "\"" : shown;
}

}  // namespace

ParserArguments::ParserArguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
  // Taken only once the strings are in their final place: changing `arguments_` afterwards could
  // leave these pointers dangling.
  pointers_.reserve(arguments_.size());
  for (const std::string& argument : arguments_) pointers_.push_back(argument.c_str());
}

std::expected<ParserArguments, Error> argumentsForTheParser(int argc, const char* const argv[],
                                                            const OptionKinds& options) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc) + 1);
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::size_t equals = argument.find('=');
    // "--" holds no "=", so it lands here too and ends the options for whatever follows.
    if (i == 0 || optionsEnded || !argument.starts_with("--") || equals == std::string_view::npos) {
      optionsEnded = optionsEnded || (i > 0 && argument == "--");
      arguments.emplace_back(argument);
      continue;
    }
    std::string name(argument.substr(0, equals));
    std::string_view value = argument.substr(equals + 1);
    if (options.flags.contains(name)) {
      return std::unexpected(Error::refusal(name, "takes no value, but was given " + quoted(value)));
    }
    // "--report=" becomes "--report" and "", one element more; an unknown "--name=" falls through
    // unchanged, for the parser to judge.
    if (value.empty() && options.takingValues.contains(name)) {
      arguments.insert(arguments.end(), {name, ""});
      continue;
    }
    arguments.emplace_back(argument);
  }
  return ParserArguments(std::move(arguments));
}

}  // namespace zarvo
