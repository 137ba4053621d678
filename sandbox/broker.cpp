#include "sandbox/broker.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/file_descriptor.h"
#include "base/system.h"
#include "sandbox/broker_service.h"
#include "sandbox/made_for_share.h"
#include "sandbox/only_thread.h"

namespace zarvo {

// The confined side's end of the socket, and the answers read off it that are not
// yet taken.
//
// Answers go to `held` whichever thread reads them. One thread at a time reads (the
// `reading` flag); a thread in `wait` that finds another reading sleeps on `arrived`
// until that one has stored what came. `signal`, an eventfd, is readable while an
// answer is held that no thread waits for, so that a loop polling `descriptor` (an
// epoll set of the socket and `signal`) wakes for one that a waiting thread read.
struct Broker::Connection {
  // Closing the socket ends the broker; it is waited for, so that it is never left
  // behind as a zombie.
  ~Connection() {
    socket.close();
    if (process > 0) (void)system::waitpid(process, "the broker");
  }

  FileDescriptor socket;
  FileDescriptor signal;
  FileDescriptor poller;
  pid_t process = -1;
  std::atomic<RequestId> nextId{1};

  std::mutex mutex;  // Guards everything below.
  std::condition_variable arrived;
  std::map<RequestId, BrokerAnswer> held;
  std::set<RequestId> waited;
  bool reading = false;
  std::optional<Error> gone;  // Why no answer can come any more.

  // Reads one answer (without waiting unless `block`) and holds it; false when none
  // was there. Called with `lock` held and no other thread reading.
  bool readOne(std::unique_lock<std::mutex>& lock, bool block) {
    reading = true;
    lock.unlock();
    // Not zeroed: only what the answer fills is touched (most answers are a few bytes).
    auto message = std::make_unique_for_overwrite<char[]>(kMaxAnswerBytes);
    iovec part{.iov_base = message.get(), .iov_len = kMaxAnswerBytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    std::expected<std::size_t, Error> received =
        system::recvmsg(socket.get(), header, MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT), "the broker's socket");
    FileDescriptor passed;
    for (cmsghdr* extra = received && *received > 0 ? CMSG_FIRSTHDR(&header) : nullptr; extra;
         extra = CMSG_NXTHDR(&header, extra)) {
      if (extra->cmsg_level != SOL_SOCKET || extra->cmsg_type != SCM_RIGHTS ||
          extra->cmsg_len != CMSG_LEN(sizeof(int))) {
        continue;
      }
      int fd;
      std::memcpy(&fd, CMSG_DATA(extra), sizeof fd);
      passed = FileDescriptor(fd);
    }
    lock.lock();
    reading = false;
    arrived.notify_all();
    if (!received && (received.error().errorNumber() == EAGAIN || received.error().errorNumber() == EWOULDBLOCK)) {
      return false;
    }
    if (!received || *received == 0) {
      gone = received ? Error("the broker", "has ended") : received.error();
      refreshSignal();
      return false;
    }
    std::expected<BrokerAnswer, Error> answer = decodedAnswer(std::string_view(message.get(), *received));
    if (!answer) {
      gone = answer.error();
    } else {
      RequestId id = answer->id;
      if (answer->outcome == BrokerAnswer::Outcome::opened) answer->descriptor = std::move(passed);
      held.insert_or_assign(id, std::move(*answer));
    }
    refreshSignal();
    return true;
  }

  // Makes `signal` readable exactly while an answer no thread waits for is held, or
  // the broker is gone.
  void refreshSignal() {
    bool unclaimed = gone.has_value();
    for (const auto& [id, answer] : held) unclaimed = unclaimed || !waited.contains(id);
    std::uint64_t count = 0;
    if (unclaimed) {
      ::eventfd_write(signal.get(), 1);
    } else {
      ::eventfd_read(signal.get(), &count);
    }
  }

  std::optional<BrokerAnswer> take(RequestId id) {
    auto found = held.find(id);
    if (found == held.end()) return std::nullopt;
    BrokerAnswer answer = std::move(found->second);
    held.erase(found);
    refreshSignal();
    return answer;
  }
};

namespace {

// Closes every descriptor from `first` on but those in `kept`.
void closeAllBut(std::vector<int> kept, int first) {
  std::ranges::sort(kept);
  unsigned from = static_cast<unsigned>(first);
  for (int fd : kept) {
    if (fd < first) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

}  // namespace

Broker::Broker(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Broker::Broker(Broker&&) noexcept = default;
Broker& Broker::operator=(Broker&&) noexcept = default;

Broker::~Broker() = default;

std::expected<Broker, Error> Broker::start(BrokerSettings settings) {
  if (std::expected<void, Error> only = checkOnlyThread("starting the broker"); !only) {
    return std::unexpected(only.error());
  }
  auto connection = std::make_unique<Connection>();
  std::expected<std::array<FileDescriptor, 2>, Error> pair =
      system::socketpair(SOCK_SEQPACKET | SOCK_CLOEXEC, "the broker's socket pair");
  if (!pair) return std::unexpected(pair.error());
  connection->socket = std::move((*pair)[0]);
  FileDescriptor brokerEnd = std::move((*pair)[1]);
  std::expected<FileDescriptor, Error> signal = system::eventfd(EFD_CLOEXEC | EFD_NONBLOCK, "the broker's poll set");
  if (!signal) return std::unexpected(signal.error());
  connection->signal = std::move(*signal);
  std::expected<FileDescriptor, Error> poller = system::epollCreate(EPOLL_CLOEXEC, "the broker's poll set");
  if (!poller) return std::unexpected(poller.error());
  connection->poller = std::move(*poller);
  for (int fd : {connection->socket.get(), connection->signal.get()}) {
    epoll_event event{.events = EPOLLIN, .data = {.fd = fd}};
    if (auto added = system::epollControl(connection->poller.get(), EPOLL_CTL_ADD, fd, event, "the broker's poll set");
        !added) {
      return std::unexpected(added.error());
    }
  }

  // Noted here, while the command alone could have changed them.
  MadeForShare made;
  made.noteDirectories(settings.madeDirectories);

  std::expected<pid_t, Error> forked = system::fork("the broker's process");
  if (!forked) return std::unexpected(forked.error());
  const pid_t process = *forked;
  if (process == 0) {
    // Only the broker's end and what holds the directories made stay open: the
    // command's inputs and its end of the pair are none of the broker's business, and
    // its end must close when the command ends.
    int fd = brokerEnd.get();
    if (fd != STDERR_FILENO + 1 && ::dup3(fd, STDERR_FILENO + 1, O_CLOEXEC) < 0) ::_exit(1);
    closeAllBut(made.heldDescriptors(), STDERR_FILENO + 2);
    serveBroker(STDERR_FILENO + 1, settings, std::move(made));
  }
  connection->process = process;
  return Broker(std::move(connection));
}

std::expected<RequestId, Error> Broker::send(BrokerRequest request) {
  request.id = connection_->nextId.fetch_add(1);
  std::string message = encodedRequest(request);
  if (message.size() > kMaxRequestBytes) {
    return std::unexpected(
        Error::refusal("a request to the broker", "it is longer than " + std::to_string(kMaxRequestBytes) + " bytes"));
  }
  std::expected<std::size_t, Error> sent =
      system::send(connection_->socket.get(), message.data(), message.size(), MSG_NOSIGNAL, "the broker's socket");
  if (!sent) return std::unexpected(sent.error());
  return request.id;
}

std::expected<BrokerAnswer, Error> Broker::wait(RequestId id) {
  Connection& connection = *connection_;
  std::unique_lock lock(connection.mutex);
  connection.waited.insert(id);
  connection.refreshSignal();
  for (;;) {
    if (std::optional<BrokerAnswer> answer = connection.take(id)) {
      connection.waited.erase(id);
      connection.refreshSignal();
      return std::move(*answer);
    }
    if (connection.gone) {
      connection.waited.erase(id);
      return std::unexpected(*connection.gone);
    }
    if (connection.reading) {
      connection.arrived.wait(lock);
    } else {
      connection.readOne(lock, true);
    }
  }
}

std::expected<std::optional<BrokerAnswer>, Error> Broker::answerIfArrived(RequestId id) {
  Connection& connection = *connection_;
  std::unique_lock lock(connection.mutex);
  while (!connection.reading && !connection.gone && connection.readOne(lock, false)) {
  }
  if (std::optional<BrokerAnswer> answer = connection.take(id)) return answer;
  if (connection.gone) return std::unexpected(*connection.gone);
  return std::optional<BrokerAnswer>();
}

int Broker::descriptor() const { return connection_->poller.get(); }

pid_t Broker::process() const { return connection_->process; }

std::expected<ProgramEnd, Error> programEndOf(const BrokerAnswer& answer) {
  using Outcome = BrokerAnswer::Outcome;
  switch (answer.outcome) {
    case Outcome::exited:
      return ProgramEnd{.exitStatus = answer.value, .signal = 0, .inputTaken = true, .output = answer.output};
    case Outcome::signalled:
      return ProgramEnd{
          .exitStatus = std::nullopt, .signal = answer.value, .inputTaken = true, .output = answer.output};
    case Outcome::refused: return std::unexpected(Error::refusal("", answer.reason));
    case Outcome::notStarted: return std::unexpected(Error("", answer.reason));
    case Outcome::ended:
    case Outcome::removed:
    case Outcome::kept:
    case Outcome::opened:
    case Outcome::failed: break;
  }
  return std::unexpected(Error("the broker's answer", "is not a program's end"));
}

namespace {

std::expected<BrokerAnswer, Error> call(Broker& broker, BrokerRequest request) {
  std::expected<RequestId, Error> id = broker.send(std::move(request));
  if (!id) return std::unexpected(id.error());
  return broker.wait(*id);
}

}  // namespace

std::expected<ProgramEnd, Error> Broker::open(OpenKind kind, std::string_view link) {
  RequestKind requestKind = kind == OpenKind::opener ? RequestKind::openWithOpener : RequestKind::openWithWorkspace;
  std::expected<BrokerAnswer, Error> answer =
      call(*this, {.id = 0, .kind = requestKind, .arguments = {std::string(link)}});
  if (!answer) return std::unexpected(answer.error());
  return programEndOf(*answer);
}

std::expected<ProgramEnd, Error> Broker::notify(const std::vector<std::string>& arguments) {
  std::expected<BrokerAnswer, Error> answer =
      call(*this, {.id = 0, .kind = RequestKind::notify, .arguments = arguments});
  if (!answer) return std::unexpected(answer.error());
  return programEndOf(*answer);
}

std::expected<std::size_t, Error> Broker::endRunning() {
  std::expected<BrokerAnswer, Error> answer = call(*this, {.id = 0, .kind = RequestKind::endRunning, .arguments = {}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->outcome != BrokerAnswer::Outcome::ended || answer->value < 0) {
    return std::unexpected(Error("the broker", answer->reason.empty() ? "did not end its programs" : answer->reason));
  }
  return static_cast<std::size_t>(answer->value);
}

std::expected<std::size_t, Error> Broker::removeMadeDirectoriesIfEmpty() {
  std::expected<BrokerAnswer, Error> answer =
      call(*this, {.id = 0, .kind = RequestKind::removeMadeDirectoriesIfEmpty, .arguments = {}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->outcome == BrokerAnswer::Outcome::removed && answer->value >= 0) {
    return static_cast<std::size_t>(answer->value);
  }
  return std::unexpected(Error("", answer->reason.empty() ? "the directories made were not removed" : answer->reason,
                               answer->outcome == BrokerAnswer::Outcome::kept ? answer->value : 0));
}

namespace {

// The descriptor an answer to an open brought, or why none came: a refusal as one, a
// failure with its errno.
std::expected<FileDescriptor, Error> descriptorOf(std::expected<BrokerAnswer, Error> answer) {
  if (!answer) return std::unexpected(answer.error());
  switch (answer->outcome) {
    case BrokerAnswer::Outcome::opened:
      if (answer->descriptor.valid()) return std::move(answer->descriptor);
      return std::unexpected(Error("the broker's answer", "came without the descriptor it opened", EBADF));
    case BrokerAnswer::Outcome::refused: return std::unexpected(Error::refusal("", answer->reason));
    default: return std::unexpected(Error("", answer->reason, answer->value));
  }
}

}  // namespace

std::expected<FileDescriptor, Error> Broker::openShareDirectory() {
  return descriptorOf(call(*this, {.id = 0, .kind = RequestKind::openShareDirectory, .arguments = {}}));
}

std::expected<FileDescriptor, Error> Broker::createShareFile(std::string_view name) {
  return descriptorOf(call(*this, {.id = 0, .kind = RequestKind::createShareFile, .arguments = {std::string(name)}}));
}

std::expected<FileDescriptor, Error> Broker::openShareFile(std::string_view name) {
  return descriptorOf(call(*this, {.id = 0, .kind = RequestKind::openShareFile, .arguments = {std::string(name)}}));
}

}  // namespace zarvo
