// The zarvo-share command line: what to share (or which scenario to play) and how to
// report it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace zarvo {

// One ITEM, --file, --url, --text or --data argument, in command-line order.
struct ItemArgument {
  enum class Kind {
    bare,
    file,
    // An ITEM after --files: a file, as with --file, named as the ITEM it was.
    listedFile,
    url,
    text,
    data,
  };
  Kind kind;
  std::string value;  // For `data`: the TYPE=PATH text as given.

  // The argument as a message names it: "--data public.png=a.png", or a bare ITEM
  // alone, shown as `displayed` shows text.
  std::string name() const;
};

// A --files-from FILE: a list of NUL-separated paths, read before the share, whose
// paths are shared as files in the option's place, as --files items.
struct FileList {
  std::string file;  // "-" for standard input.
  // Where its paths go: before `items[position]`, or at the end.
  std::size_t position = 0;

  // "--files-from list.txt", as messages name it.
  std::string name() const;
};

struct CommandLine {
  std::vector<ItemArgument> items{};
  std::vector<FileList> fileLists{};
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
  // A share that cannot run in the sandbox its entitlements ask for fails, instead of
  // running with what the kernel offers.
  bool requireSandbox = false;
};

// --help or --version was asked for: the text to print.
struct HelpRequest {
  std::string text;
};

// Nothing to share at all: no ITEM, --file, --files item, --files-from, --url, --text,
// --data, --content-text or --scenario. A usage error, told with the usage lines.
struct NothingToShare {};

// What a command line asks for: a share or a scenario, a text to print, or nothing.
using CommandRequest = std::variant<CommandLine, HelpRequest, NothingToShare>;

// The usage lines that --help begins with, each ending in a line break.
std::string_view commandUsage();

// The names of every option that `parseCommandLine` takes ("--file", "-h"), which the
// help must list, and nothing else.
std::vector<std::string> commandLineOptionNames();

// Whether the arguments ask for --notify, read without the parser: a command line that
// could not be parsed may still have asked to be told how it ended. Arguments after
// "--" are items, never options.
bool asksForNotification(int argc, const char* const argv[]);

// The request, or a usage error: a refusal whose message is one line naming the
// argument and what is wrong.
std::expected<CommandRequest, Error> parseCommandLine(int argc, const char* const argv[]);

}  // namespace zarvo
