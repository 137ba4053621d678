// The zarvo-share command line: what to share (or which scenario to play) and how to
// report it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarvo {

// One ITEM, --file, --url, --text or --data argument, in command-line order.
struct ItemArgument {
  enum class Kind { bare, file, url, text, data };
  Kind kind;
  std::string value;  // For `data`: the TYPE=PATH text as given.

  // The argument as a message names it: "--data public.png=a.png", or a bare ITEM
  // alone, shown as `displayed` shows text.
  std::string name() const;
};

struct CommandLine {
  std::vector<ItemArgument> items{};
  std::optional<std::string> contentText{};
  std::optional<std::string> scenarioFile{};
  std::optional<std::string> reportFile{};
  bool json = false;
  // Also report the outcome as a desktop notification.
  bool notify = false;
  std::vector<std::string> opener{"xdg-open"};
  double timeoutSeconds = 30;
  // The most bytes read from a --data input whose size is not known in advance.
  std::uint64_t streamLimit = std::uint64_t{4} << 30;
};

// --help or --version was asked for: the text to print.
struct HelpRequest {
  std::string text;
};

// A usage error: one line naming the argument and what is wrong.
struct UsageError {
  std::string message;
};

std::variant<CommandLine, HelpRequest, UsageError> parseCommandLine(int argc, const char* const argv[]);

}  // namespace zarvo
