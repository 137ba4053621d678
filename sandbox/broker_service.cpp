#include "sandbox/broker_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/displayed.h"
#include "sandbox/share_link_check.h"

namespace zarvo {
namespace {

using Outcome = BrokerAnswer::Outcome;

// One thread: a poll loop over the socket and the pidfds of the programs it runs, so
// that a request is served while programs run and none needs a thread to wait for it.
class Service {
 public:
  Service(int socket, const BrokerSettings& settings) : socket_(socket), settings_(settings) {}

  // Until the socket closes; then ends what still runs.
  void serve() {
    std::string message(kMaxRequestBytes + 1, '\0');
    std::vector<pollfd> watched;
    for (;;) {
      watched.assign(1, pollfd{.fd = socket_, .events = POLLIN, .revents = 0});
      for (const auto& [id, program] : running_) {
        watched.push_back({.fd = program.descriptor(), .events = POLLIN, .revents = 0});
      }
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The programs first: a request to end them finds only those still running.
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents != 0) answerEnded(watched[i].fd);
      }
      if (watched[0].revents == 0) continue;
      ssize_t received = ::recv(socket_, message.data(), message.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (received <= 0) break;
      std::string_view request(message.data(), std::min(message.size(), static_cast<std::size_t>(received)));
      // A record longer than the buffer shows as longer than any request may be.
      if (static_cast<std::size_t>(received) > message.size()) request = std::string_view(message);
      handle(request);
    }
    endRunning();
  }

 private:
  void handle(std::string_view message) {
    std::expected<BrokerRequest, Error> request = decodedRequest(message);
    if (!request) {
      answer({.id = requestIdOf(message), .outcome = Outcome::refused, .value = 0, .reason = request.error().message()});
      return;
    }
    switch (request->kind) {
      case RequestKind::openWithOpener:
      case RequestKind::openWithWorkspace:
        open(*request);
        return;
      case RequestKind::notify:
        start(request->id, settings_.notifier, std::move(request->arguments), Purpose::notification);
        return;
      case RequestKind::endRunning:
        answer({.id = request->id, .outcome = Outcome::ended, .value = static_cast<std::int32_t>(endRunning())});
        return;
      case RequestKind::removeDirectoryIfEmpty:
        answer(removeDirectoryIfEmpty(request->id));
        return;
    }
  }

  void open(BrokerRequest& request) {
    const std::string& link = request.arguments.front();
    if (std::expected<void, Error> checked = checkShareLink(link, settings_.shareDirectory); !checked) {
      answer({.id = request.id, .outcome = Outcome::refused, .value = 0, .reason = checked.error().message()});
      return;
    }
    // The opener's output is the command's to show or hold back once the share's end is
    // known; the workspace's helper and the notification helper print where the broker
    // does, as they would in the command's own process.
    bool byOpener = request.kind == RequestKind::openWithOpener;
    start(request.id, byOpener ? settings_.opener : settings_.workspace, std::move(request.arguments), Purpose::open,
          byOpener ? ProgramOptions::Output::captured : ProgramOptions::Output::standardError);
  }

  enum class Purpose { open, notification };

  // Starts `prefix` + `arguments`, its output going as `output` says; the loop answers
  // when it ends.
  void start(RequestId id, const std::vector<std::string>& prefix, std::vector<std::string> arguments,
             Purpose purpose, ProgramOptions::Output output = ProgramOptions::Output::standardError) {
    std::string refusal;
    if (prefix.empty()) {
      answer({.id = id, .outcome = Outcome::notStarted, .value = 0, .reason = "no program was given for it"});
      return;
    }
    if (ended_ && purpose == Purpose::open) {
      refusal = "the share has ended what it ran, and opens nothing more";
    } else if (running_.size() >= kMaxBrokerPrograms) {
      refusal = std::to_string(kMaxBrokerPrograms) + " programs are running already";
    }
    if (!refusal.empty()) {
      answer({.id = id, .outcome = Outcome::refused, .value = 0, .reason = refusal});
      return;
    }
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    std::expected<StartedProgram, Error> started = startProgram(argv, {.output = output});
    if (!started) {
      answer({.id = id, .outcome = Outcome::notStarted, .value = 0, .reason = started.error().message()});
      return;
    }
    running_.emplace_back(id, std::move(*started));
  }

  // The program watched on `descriptor` has ended: its answer.
  void answerEnded(int descriptor) {
    auto program = std::ranges::find_if(running_, [&](const auto& entry) { return entry.second.descriptor() == descriptor; });
    if (program == running_.end()) return;
    answer(answerOfRun(program->first, program->second.finish()));
    running_.erase(program);
  }

  // Kills every program still running, by its own pid, and answers for each; from then
  // on no opener or workspace starts. How many were killed.
  std::size_t endRunning() {
    ended_ = true;
    std::size_t killed = running_.size();
    for (auto& [id, program] : running_) program.kill();
    for (auto& [id, program] : running_) answer(answerOfRun(id, program.finish()));
    running_.clear();
    return killed;
  }

  static BrokerAnswer answerOfRun(RequestId id, const std::expected<ProgramEnd, Error>& end) {
    if (!end) return {.id = id, .outcome = Outcome::notStarted, .value = 0, .reason = end.error().message()};
    if (end->exitStatus) return {.id = id, .outcome = Outcome::exited, .value = *end->exitStatus, .output = end->output};
    return {.id = id, .outcome = Outcome::signalled, .value = end->signal, .output = end->output};
  }

  BrokerAnswer removeDirectoryIfEmpty(RequestId id) const {
    if (settings_.origin != ShareDirectoryOrigin::madeForThisShare) {
      return {.id = id, .outcome = Outcome::kept, .value = 0, .reason = "it was not made for this share"};
    }
    if (::rmdir(settings_.shareDirectory.c_str()) == 0) return {.id = id, .outcome = Outcome::removed};
    int error = errno;
    return {.id = id,
            .outcome = Outcome::kept,
            .value = error,
            .reason = Error::fromErrno(displayed(settings_.shareDirectory.string()), error).message()};
  }

  // Whole or not at all (a SOCK_SEQPACKET record); one whose reader is gone is dropped.
  void answer(const BrokerAnswer& answer) {
    std::string message = encodedAnswer(answer);
    while (::send(socket_, message.data(), message.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

  const int socket_;
  const BrokerSettings& settings_;
  std::vector<std::pair<RequestId, StartedProgram>> running_;
  bool ended_ = false;
};

}  // namespace

void serveBroker(int socket, const BrokerSettings& settings) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
  Service(socket, settings).serve();
  ::_exit(0);
}

}  // namespace zarvo
