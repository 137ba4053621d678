// The zarvo-receive command line: a link or manifest to receive and what to do with
// the share, a listing or a sweep of the share directory, or the registration as the
// desktop's zarvo: handler and its undoing.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "receive_command/handler_registration.h"

namespace zarvo {

// Receive the share that LINK hands off, or whose MANIFEST is named.
struct ReceiveRequest {
  // As given: a manifest's absolute path when it begins with "/", else a link.
  std::string share;
  // What becomes of the share: a line for the user, its JSON on standard output, or
  // its JSON on the standard input of a program.
  enum class Output { summary, json, program };
  Output output = Output::summary;
  std::string program{};  // For `program`.
  // Consume the share once it was printed, or once the program exited with status 0.
  enum class Afterwards { keep, consume };
  Afterwards afterwards = Afterwards::keep;
};

// List the shares waiting in the share directory.
struct ListRequest {};

// Sweep the share directory of what is older than `olderThan`.
struct SweepRequest {
  std::chrono::seconds olderThan;
};

// Make zarvo-receive the user's default handler of zarvo: links; in place of another
// application's default only with --replace.
struct RegisterRequest {
  AnotherDefault anotherDefault = AnotherDefault::refuse;
};

// Undo --register.
struct UnregisterRequest {};

// Print the registered handler of zarvo: links (registered_handler.h).
struct HandlerRequest {};

// --help or --version was asked for: the text to print.
struct ReceiveHelp {
  std::string text;
};

using ReceiveCommandLine = std::variant<ReceiveRequest, ListRequest, SweepRequest, RegisterRequest, UnregisterRequest,
                                        HandlerRequest, ReceiveHelp>;

// What the command line asks for, or a usage error: a refusal whose message is one line
// naming the argument and what is wrong.
std::expected<ReceiveCommandLine, Error> parseReceiveCommandLine(int argc, const char* const argv[]);

// The names of every option that `parseReceiveCommandLine` takes ("--list", "-h"),
// which the help must list, and nothing else.
std::vector<std::string> receiveCommandLineOptionNames();

}  // namespace zarvo
