#include "sandbox/broker_service.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/displayed.h"
#include "sandbox/child_processes.h"
#include "sandbox/share_link_check.h"

namespace zarvo {
namespace {

using Outcome = BrokerAnswer::Outcome;

class Service {
 public:
  Service(int socket, const BrokerSettings& settings) : socket_(socket), settings_(settings) {}

  // Until the socket closes.
  void serve() {
    std::string message(kMaxRequestBytes + 1, '\0');
    for (;;) {
      ssize_t received = ::recv(socket_, message.data(), message.size(), MSG_TRUNC);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return;
      std::string_view request(message.data(), std::min(message.size(), static_cast<std::size_t>(received)));
      // A record longer than the buffer shows as longer than any request may be.
      if (static_cast<std::size_t>(received) > message.size()) request = std::string_view(message);
      handle(request);
    }
  }

  // Kills every program still running, by its own pid, and waits until their threads
  // have answered; from then on no opener or workspace starts. How many were killed.
  std::size_t endRunning() {
    std::unique_lock lock(mutex_);
    ended_ = true;
    std::set<pid_t> killed;
    // A program whose thread is about to start it is killed on a later round.
    while (running_ > 0) {
      killChildren(killed);
      changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return running_ == 0; });
    }
    return killed.size();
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
    bool byOpener = request.kind == RequestKind::openWithOpener;
    start(request.id, byOpener ? settings_.opener : settings_.workspace, std::move(request.arguments), Purpose::open);
  }

  enum class Purpose { open, notification };

  // Runs `prefix` + `arguments` on a thread of its own, which answers when it ends.
  void start(RequestId id, const std::vector<std::string>& prefix, std::vector<std::string> arguments,
             Purpose purpose) {
    if (prefix.empty()) {
      answer({.id = id, .outcome = Outcome::notStarted, .value = 0, .reason = "no program was given for it"});
      return;
    }
    {
      std::lock_guard lock(mutex_);
      std::string refusal;
      if (ended_ && purpose == Purpose::open) {
        refusal = "the share has ended what it ran, and opens nothing more";
      } else if (running_ >= kMaxBrokerPrograms) {
        refusal = std::to_string(kMaxBrokerPrograms) + " programs are running already";
      }
      if (!refusal.empty()) {
        answer({.id = id, .outcome = Outcome::refused, .value = 0, .reason = refusal});
        return;
      }
      ++running_;
    }
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    std::thread([this, id, argv = std::move(argv)]() mutable {
      answer(answerOfRun(id, runProgram(std::exchange(argv, {}), ProgramOptions{})));
      std::lock_guard lock(mutex_);
      --running_;
      changed_.notify_all();
    }).detach();
  }

  static BrokerAnswer answerOfRun(RequestId id, const std::expected<ProgramEnd, Error>& end) {
    if (!end) return {.id = id, .outcome = Outcome::notStarted, .value = 0, .reason = end.error().message()};
    if (end->exitStatus) return {.id = id, .outcome = Outcome::exited, .value = *end->exitStatus};
    return {.id = id, .outcome = Outcome::signalled, .value = end->signal};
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
  std::mutex mutex_;  // Guards the two below.
  std::size_t running_ = 0;
  bool ended_ = false;
  std::condition_variable changed_;
};

}  // namespace

void serveBroker(int socket, const BrokerSettings& settings) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
  // Never destroyed: its threads may still be leaving when the process exits.
  auto* service = new Service(socket, settings);
  service->serve();
  service->endRunning();
  ::_exit(0);
}

}  // namespace zarvo
