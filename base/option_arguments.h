// What a command's option parser (CLI11, in each command's one file that includes it)
// is given of the command line, so that both commands read "--option=" alike:
//
// - "--option=" of an option that takes a value is that option with an empty value:
//   CLI11 would take the next argument for it ("--report= note" would write the report
//   over the item "note").
// - "--flag=VALUE" of a flag is refused: CLI11 reads "--json=false" as a flag not
//   given, so that a spelling would quietly change what the command does.
// - Everything after "--" stays as it is.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo {

// The command's long options by kind, each with its leading "--".
struct OptionKinds {
  std::set<std::string> takingValues;
  std::set<std::string> flags;
};

// The long options of a parser shaped as CLI11's `CLI::App` is (its options, their long
// names, whether each takes a value), so that this header needs no CLI11 of its own and
// each command keeps it to the one file that parses its command line. A flag expects no
// items; an option that takes a value expects at least one.
template <class Parser>
OptionKinds optionKindsOf(const Parser& parser) {
  OptionKinds kinds;
  for (const auto* option : parser.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      (option->get_items_expected_max() > 0 ? kinds.takingValues : kinds.flags).insert("--" + name);
    }
  }
  return kinds;
}

// The names of every option of such a parser, each with its dashes ("-h", "--help"),
// short names first: what the command's help must list.
template <class Parser>
std::vector<std::string> optionNamesOf(const Parser& parser) {
  std::vector<std::string> names;
  for (const auto* option : parser.get_options()) {
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// The arguments to parse, the program's name first, and their C strings for the parser.
// Moving keeps the C strings good (the strings stay in the buffer that moves); a copy
// would point into the original, so there is none.
class ParserArguments {
 public:
  explicit ParserArguments(std::vector<std::string> arguments);
  ParserArguments(ParserArguments&&) = default;
  ParserArguments& operator=(ParserArguments&&) = default;
  ParserArguments(const ParserArguments&) = delete;
  ParserArguments& operator=(const ParserArguments&) = delete;

  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<const char*> pointers_;  // Into `arguments_`.
};

// What the parser is given of `argv`, as the rules above say; a refusal naming the flag
// given a value.
std::expected<ParserArguments, Error> argumentsForTheParser(int argc, const char* const argv[],
                                                            const OptionKinds& options);

}  // namespace zarvo
