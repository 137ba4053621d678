// zarvo-receive: the handler of zarvo: links. Receives the share a link hands off (or
// its manifest names) and prints it, or gives it to a program; lists and sweeps the
// share directory; registers itself with the desktop, and undoes that.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_start.h"
#include "base/displayed.h"
#include "base/process.h"
#include "base/system.h"
#include "receive_command/handler_registration.h"
#include "receive_command/receive_command_line.h"
#include "receive_command/registered_handler.h"
#include "receive_command/share_report.h"
#include "receiver/receiver.h"

namespace zarvo {
namespace {

enum ExitStatus { kReceived = 0, kFailed = 1, kRefused = 2 };

// Set when the command was started with its standard output closed: nothing printed
// reaches anyone, so nothing counts as printed.
bool outputClosed = false;

void tell(std::string_view message) {
  std::string line = "zarvo-receive: " + std::string(message) + "\n";
  // Nobody is left to tell when standard error fails.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Writes all of `text` to standard output; false when it cannot be written (closed,
// full, past the file size limit or a reader that went away: SIGXFSZ and SIGPIPE are
// ignored).
bool print(std::string_view text) {
  if (outputClosed) return false;
  return system::writeAll(STDOUT_FILENO, text, "standard output").has_value();
}

constexpr std::string_view kOutputFailed = "standard output: cannot be written";

int failed(std::string_view message) {
  tell(message);
  return kFailed;
}

int registerHandler(const RegisterRequest& request) {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  if (executable.empty()) return failed("--register: cannot find this program's own path");
  std::filesystem::path installedEntry =
      executable.parent_path().parent_path() / "share" / "applications" / kHandlerDesktopEntry;
  std::expected<Registration, Error> registration =
      registerAsHandler(executable, installedEntry, request.anotherDefault);
  if (!registration) {
    // What it made is undone by now: the user's files are as they were.
    const Error& error = registration.error();
    const bool said =
        error.message().ends_with("nothing was changed") || error.message().ends_with("(nothing was changed)");
    tell(error.message() + (said ? "" : "; nothing was changed"));
    return error.isRefusal() ? kRefused : kFailed;
  }
  std::string replaced = registration->replaced ? " in place of " + displayed(*registration->replaced) : "";
  if (!print("Registered " + displayed(registration->entry.native()) + " as your handler of zarvo: links" + replaced +
             "\n")) {
    return failed(kOutputFailed);
  }
  return kReceived;
}

int unregisterHandler() {
  std::expected<Unregistration, Error> unregistration = unregisterAsHandler();
  if (!unregistration) {
    tell(unregistration.error().message());
    return unregistration.error().isRefusal() ? kRefused : kFailed;
  }
  const std::string_view entry = kHandlerDesktopEntry;
  std::string lines;
  if (unregistration->otherDefault) {
    lines = "The default handler of zarvo: links is " + displayed(*unregistration->otherDefault) +
            ", not zarvo-receive; nothing was changed\n";
  } else {
    if (unregistration->removedEntry) lines += "Removed " + displayed(unregistration->removedEntry->native()) + "\n";
    if (unregistration->foreignEntry) {
      lines += "Kept " + displayed(unregistration->foreignEntry->native()) + ", which does not run zarvo-receive\n";
    }
    if (unregistration->removedDefault) {
      lines += "The default handler of zarvo: links was " + std::string(entry) + "; " +
               (unregistration->defaultNow ? "it is now " + displayed(*unregistration->defaultNow)
                                           : std::string("none is left")) +
               "\n";
    } else {
      lines += "No default handler of zarvo: links was recorded";
      lines += unregistration->removedEntry || unregistration->foreignEntry ? "\n" : "; nothing was changed\n";
    }
  }
  if (!print(lines)) return failed(kOutputFailed);
  return kReceived;
}

// The registered handler's desktop file ID, or why there is none.
int printHandler() {
  std::expected<RegisteredHandler, NoRegisteredHandler> handler = registeredHandler(kZarvoLinkType);
  if (!handler) return failed("--handler: no zarvo: handler is registered: " + handler.error().why);
  if (!print(handler->application + "\n")) return failed(kOutputFailed);
  return kReceived;
}

int list() {
  std::expected<std::vector<WaitingShare>, Error> waiting = listShareDirectory();
  if (!waiting) {
    tell(waiting.error().message());
    return waiting.error().isRefusal() ? kRefused : kFailed;
  }
  const std::string lines = shareListing(*waiting, std::chrono::system_clock::now());
  if (!print(lines)) return failed(kOutputFailed);
  return kReceived;
}

int sweep(const SweepRequest& request) {
  std::expected<std::vector<std::string>, Error> removed = sweepShareDirectory(request.olderThan);
  if (!removed) {
    // Refused: a share directory that is not this user's own, or not a directory.
    tell(removed.error().message());
    return removed.error().isRefusal() ? kRefused : kFailed;
  }
  std::string lines;
  for (const std::string& path : *removed) lines += "Removed " + displayed(path) + "\n";
  if (!print(lines)) return failed(kOutputFailed);
  return kReceived;
}

int receive(const ReceiveRequest& request) {
  // A manifest is named by its absolute path; anything else is read as a link.
  std::expected<ReceivedShare, Error> share =
      request.share.starts_with('/') ? receiveManifest(request.share) : receiveShare(request.share);
  if (!share) {
    tell(share.error().message());
    return share.error().kind() == Error::Kind::refusal ? kRefused : kFailed;
  }
  if (request.output == ReceiveRequest::Output::summary) {
    if (!print(shareSummary(*share) + "\n")) return failed(std::string(kOutputFailed) + "; the share is kept");
  } else {
    std::expected<std::string, Error> json = shareJSON(*share);
    if (!json) return failed(json.error().message());
    if (request.output == ReceiveRequest::Output::json) {
      if (!print(*json + "\n")) return failed(std::string(kOutputFailed) + "; the share is kept");
    } else {
      std::string input = *json + "\n";
      // In this command's process group, so that whoever ends the handler ends PROGRAM.
      std::expected<ProgramEnd, Error> end =
          runProgram({request.program}, {.input = input,
                                         .output = ProgramOptions::Output::standardOutput,
                                         .group = ProgramOptions::Group::inherited});
      if (!end)
        return failed("--exec " + displayed(request.program) + ": " + end.error().why() + "; the share is kept");
      if (!end->succeeded()) {
        return failed("--exec " + displayed(request.program) + " " + end->description() + "; the share is kept");
      }
      // Exiting with 0 is taking the share only once all of it was read.
      if (!end->inputTaken) {
        return failed("--exec " + displayed(request.program) +
                      " exited without reading the whole share; the share is kept");
      }
    }
  }
  if (request.afterwards == ReceiveRequest::Afterwards::consume) {
    std::expected<std::vector<std::string>, Error> consumed = consumeShare(*share);
    if (!consumed) return failed("--consume: " + consumed.error().message());
  }
  return kReceived;
}

int run(int argc, char* argv[]) {
  std::expected<ReceiveCommandLine, Error> parsed = parseReceiveCommandLine(argc, argv);
  if (!parsed) {
    tell(parsed.error().message() + " (see --help)");
    return kRefused;
  }
  ReceiveCommandLine& line = *parsed;
  if (auto* help = std::get_if<ReceiveHelp>(&line)) return print(help->text) ? kReceived : failed(kOutputFailed);
  if (auto* request = std::get_if<RegisterRequest>(&line)) return registerHandler(*request);
  if (std::holds_alternative<UnregisterRequest>(line)) return unregisterHandler();
  if (std::holds_alternative<HandlerRequest>(line)) return printHandler();
  if (std::holds_alternative<ListRequest>(line)) return list();
  if (auto* request = std::get_if<SweepRequest>(&line)) return sweep(*request);
  return receive(std::get<ReceiveRequest>(line));
}

}  // namespace
}  // namespace zarvo

int main(int argc, char* argv[]) {
  using namespace zarvo;
  outputClosed = startCommand().standardOutputClosed;
  // The library reports running out of memory where it reads a manifest; this is for
  // what is left (the JSON printed, the copy given to PROGRAM), which must end in a
  // line and a status too, not in an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return failed("not enough memory to finish");
  }
}
