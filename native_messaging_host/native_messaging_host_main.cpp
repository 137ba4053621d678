// zarvo-native-messaging-host: the native messaging host of the Zarvo Share browser
// extension, which Chromium and Firefox start for it (browser_extension/), each time
// the extension sends a message.
//
// It reads one message (native_message.h), checks who called (browser_caller.h) and what
// is asked (share_request.h), runs zarvo-share --json to share it, and answers with one
// message saying how the share went (host_answer.h). Its standard output is the
// protocol: nothing else is ever written there, so zarvo-share's output is captured,
// and a refusal is also told on standard error, which the browsers keep in their log.
// zarvo-share is the one installed beside this program (bin/ beside
// libexec/zarvo-share/), never one found through PATH, and runs without a shell. The
// extension tells the user how the share went, from the answer, so zarvo-share does not
// (no --notify).
//
// Exit status: 0 something was handed off, 1 nothing was (the answer says why).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/command_start.h"
#include "base/process.h"
#include "base/system.h"
#include "native_messaging_host/browser_caller.h"
#include "native_messaging_host/host_answer.h"
#include "native_messaging_host/native_message.h"
#include "native_messaging_host/share_request.h"

namespace zarvo {
namespace {

// zarvo-share, as installed beside this program.
std::filesystem::path installedShareCommand() {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  return (executable.parent_path() / ZARVO_SHARE_COMMAND_FROM_HOST).lexically_normal();
}

HostAnswer share(const std::vector<std::string>& arguments) {
  const ServedExtension served{ZARVO_CHROMIUM_EXTENSION_ID, ZARVO_FIREFOX_EXTENSION_ID, ZARVO_NATIVE_HOST_NAME ".json"};
  if (std::expected<Browser, Error> caller = checkCaller(arguments, served); !caller) {
    return refusalAnswer(caller.error());
  }
  std::expected<std::string, Error> message = readMessage(STDIN_FILENO);
  if (!message) return refusalAnswer(message.error());
  std::expected<ShareRequest, Error> request = shareRequestFrom(*message);
  if (!request) return refusalAnswer(request.error());
  // The request holds what is shared: the message's text, up to 64 MiB, goes before
  // zarvo-share runs.
  std::string().swap(*message);

  const std::filesystem::path command = installedShareCommand();
  if (!findProgram(command.string())) {
    return {"failed", "zarvo-share is not installed beside the browser's host, at " + command.string() +
                          ": install the zarvo-share package"};
  }
  std::vector<std::string> argv{command.string(), "--json"};
  argv.insert(argv.end(), request->options.begin(), request->options.end());
  ProgramOptions options{.output = ProgramOptions::Output::captured};
  if (request->input) options.input = *request->input;
  return shareAnswer(runProgram(argv, options), request->description);
}

}  // namespace
}  // namespace zarvo

int main(int argc, char* argv[]) {
  zarvo::startCommand();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const zarvo::HostAnswer answer = zarvo::share(arguments);
  if (!answer.handedOff()) std::fprintf(stderr, "zarvo-native-messaging-host: %s\n", answer.message.c_str());
  if (std::expected<void, zarvo::Error> written = zarvo::writeMessage(STDOUT_FILENO, answer.json()); !written) {
    std::fprintf(stderr, "zarvo-native-messaging-host: the answer was not written: %s\n",
                 written.error().message().c_str());
  }
  return answer.handedOff() ? 0 : 1;
}
