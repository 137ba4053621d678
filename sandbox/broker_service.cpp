#include "sandbox/broker_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/own_directory.h"
#include "base/system.h"
#include "handoff_format/share_files.h"
#include "sandbox/made_for_share.h"
#include "sandbox/share_link_check.h"

namespace zarvo {
namespace {

using Outcome = BrokerAnswer::Outcome;

// One thread: a poll loop over the socket and the pidfds of the programs it runs, so
// that a request is served while programs run and none needs a thread to wait for it.
class Service {
 public:
  Service(int socket, const BrokerSettings& settings, MadeForShare made)
      : socket_(socket), settings_(settings), made_(std::move(made)) {
    if (!settings_.shareDirectory) return;
    if (std::expected<std::string, Error> resolved = system::realpath(settings_.shareDirectory->c_str(), "")) {
      resolved_ = std::move(*resolved);
    }
  }

  // Until the socket closes; then ends what still runs.
  void serve() {
    std::string message(kMaxRequestBytes + 1, '\0');
    std::vector<pollfd> watched;
    for (;;) {
      watched.assign(1, pollfd{.fd = socket_, .events = POLLIN | POLLRDHUP, .revents = 0});
      for (const auto& [id, program] : running_) {
        watched.push_back({.fd = program.descriptor(), .events = POLLIN, .revents = 0});
      }
      if (!system::poll(watched, -1, "the broker's socket")) break;
      // The programs first: a request to end them finds only those still running.
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents != 0) answerEnded(watched[i].fd);
      }
      if (watched[0].revents == 0) continue;
      // Closed, or shut for writing: no request can come any more, and one still queued
      // has no one to take its answer.
      if ((watched[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) break;
      std::expected<std::size_t, Error> received =
          system::recv(socket_, message.data(), message.size(), MSG_TRUNC | MSG_DONTWAIT, "the broker's socket");
      if (!received && received.error().errorNumber() == EAGAIN) continue;
      // A record of no bytes reads as 0 too, and is refused as too short.
      if (!received) break;
      std::string_view request(message.data(), std::min(message.size(), *received));
      // A record longer than the buffer shows as longer than any request may be.
      if (*received > message.size()) request = std::string_view(message);
      handle(request);
    }
    endRunning();
  }

 private:
  void handle(std::string_view message) {
    std::expected<BrokerRequest, Error> request = decodedRequest(message);
    if (!request) {
      answer(
          {.id = requestIdOf(message), .outcome = Outcome::refused, .value = 0, .reason = request.error().message()});
      return;
    }
    switch (request->kind) {
      case RequestKind::openWithOpener:
      case RequestKind::openWithWorkspace: open(*request); return;
      case RequestKind::notify:
        start(request->id, settings_.notifier, std::move(request->arguments), Purpose::notification);
        return;
      case RequestKind::endRunning:
        answer({.id = request->id, .outcome = Outcome::ended, .value = static_cast<std::int32_t>(endRunning())});
        return;
      case RequestKind::removeMadeDirectoriesIfEmpty: answer(removeMadeDirectories(request->id)); return;
      case RequestKind::openShareDirectory: answerWithDescriptor(request->id, shareDirectory(Making::whenGone)); return;
      case RequestKind::createShareFile:
      case RequestKind::openShareFile:
        answerWithDescriptor(request->id, shareFile(request->kind, request->arguments.front()));
        return;
    }
  }

  void open(BrokerRequest& request) {
    const std::string& link = request.arguments.front();
    std::expected<void, Error> checked =
        resolved_ ? checkShareLink(link, *resolved_)
                  : std::unexpected(Error::refusal("the link " + displayed(link), "there is no share directory"));
    if (!checked) {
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
  void start(RequestId id, const std::vector<std::string>& prefix, std::vector<std::string> arguments, Purpose purpose,
             ProgramOptions::Output output = ProgramOptions::Output::standardError) {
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
    auto program =
        std::ranges::find_if(running_, [&](const auto& entry) { return entry.second.descriptor() == descriptor; });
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
    if (end->exitStatus)
      return {.id = id, .outcome = Outcome::exited, .value = *end->exitStatus, .output = end->output};
    return {.id = id, .outcome = Outcome::signalled, .value = end->signal, .output = end->output};
  }

  // The directories made for the share, deepest first, up to the first that is not
  // empty, under the share directory's lock (see `Broker::removeMadeDirectoriesIfEmpty`).
  BrokerAnswer removeMadeDirectories(RequestId id) {
    auto kept = [id](const Error& why) {
      return BrokerAnswer{.id = id, .outcome = Outcome::kept, .value = why.errorNumber(), .reason = why.message()};
    };
    FileDescriptor lock;
    if (settings_.shareDirectory) {
      const std::string shownLock = "the share directory's lock";
      std::expected<FileDescriptor, Error> opened =
          system::open(settings_.shareDirectory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, shownLock);
      std::expected<void, Error> locked =
          opened ? system::flock(opened->get(), LOCK_EX | LOCK_NB, shownLock) : std::unexpected(opened.error());
      if (opened) lock = std::move(*opened);
      int error = locked ? 0 : locked.error().errorNumber();
      if (error == EWOULDBLOCK)
        return kept(Error("", "the share directory is in use by another share or a sweep", error));
      // Without the lock only where there is no directory to hold (gone, or a file in its
      // place): another failure could hide a directory in use.
      if (error != 0 && error != ENOENT && error != ENOTDIR) return kept(locked.error());
    }
    std::expected<std::size_t, Error> removed = made_.removeDirectoriesIfEmpty();
    if (!removed) return kept(removed.error());
    return {.id = id, .outcome = Outcome::removed, .value = static_cast<std::int32_t>(*removed)};
  }

  enum class Making { whenGone, never };

  // The share directory, made again first when `making` says so and it is gone, opened
  // once it is resolved and found this user's own; what it resolved to is what links
  // are checked against from then on.
  std::expected<FileDescriptor, Error> shareDirectory(Making making) {
    if (!settings_.shareDirectory) return std::unexpected(Error("", "there is no place for a share directory", ENOENT));
    const std::filesystem::path& place = *settings_.shareDirectory;
    const std::string shown = "the share directory " + displayed(place.string());
    std::expected<struct stat, Error> there = system::stat(place.c_str(), shown);
    if (making == Making::whenGone && settings_.makeDirectory && !there && there.error().errorNumber() == ENOENT) {
      std::vector<std::filesystem::path> madeNow;
      std::expected<void, Error> made = settings_.makeDirectory(place, madeNow);
      made_.noteDirectories(madeNow);
      if (!made) return std::unexpected(made.error());
    }
    std::expected<std::string, Error> own = resolveOwnDirectory(place, shown);
    if (!own) return std::unexpected(own.error());
    std::expected<FileDescriptor, Error> directory =
        system::open(own->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, shown);
    if (!directory) return std::unexpected(directory.error());
    if (std::expected<struct stat, Error> status = system::fstat(directory->get(), shown);
        !status || !isOwnDirectory(*status)) {
      return std::unexpected(Error(shown, "changed while it was opened", EPERM));
    }
    resolved_ = *own;
    return directory;
  }

  // A file of the share directory named as the extension names its files: made anew
  // (`createShareFile`), or a regular file of this user opened to be read.
  std::expected<FileDescriptor, Error> shareFile(RequestKind kind, const std::string& name) {
    if (!isManifestFileName(name) && !isStoredFileName(name)) {
      return std::unexpected(Error::refusal(displayed(name),
                                            "is named neither as a manifest (share-<UUID>.json) nor "
                                            "as a stored copy (<UUID>.<extension>)"));
    }
    std::expected<FileDescriptor, Error> directory = shareDirectory(Making::never);
    if (!directory) return std::unexpected(directory.error());
    const std::string shown = displayed(*resolved_ + "/" + name);
    if (kind == RequestKind::createShareFile) {
      std::expected<FileDescriptor, Error> file = system::openat(
          directory->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600, shown);
      if (!file) return std::unexpected(file.error());
      if (std::expected<void, Error> changed = system::fchmod(file->get(), 0600, shown); !changed) {
        return std::unexpected(changed.error());
      }
      std::expected<struct stat, Error> status = system::fstat(file->get(), shown);
      if (!status) return std::unexpected(status.error());
      made_.noteFile(name, *status);
      return file;
    }
    // Looked at before it is opened, so that opening has no effect of its own (a FIFO's
    // writer let through), and checked again by descriptor.
    std::expected<struct stat, Error> looked =
        system::fstatat(directory->get(), name.c_str(), AT_SYMLINK_NOFOLLOW, shown);
    if (!looked) return std::unexpected(looked.error());
    const struct stat seen = *looked;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) {
      return std::unexpected(Error(shown, "is not a regular file of this user", ENXIO));
    }
    // Only what the share made here itself is read back: another share's file, or a
    // second name of a file elsewhere, is no more the share's to read than it was
    // before the directory was made again.
    if (!made_.isMadeFile(name, seen)) return std::unexpected(Error::refusal(shown, "was not made by this share"));
    std::expected<FileDescriptor, Error> file = system::openat(
        directory->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, shown);
    if (!file) return std::unexpected(file.error());
    if (std::expected<struct stat, Error> status = system::fstat(file->get(), shown);
        !status || status->st_dev != seen.st_dev || status->st_ino != seen.st_ino) {
      return std::unexpected(Error(shown, "was replaced while it was opened", ENXIO));
    }
    return file;
  }

  void answerWithDescriptor(RequestId id, std::expected<FileDescriptor, Error> opened) {
    if (!opened) {
      answer({.id = id,
              .outcome = opened.error().isRefusal() ? Outcome::refused : Outcome::failed,
              .value = opened.error().errorNumber(),
              .reason = opened.error().message()});
      return;
    }
    answer({.id = id, .outcome = Outcome::opened}, opened->get());
  }

  // Whole or not at all (a SOCK_SEQPACKET record), with `descriptor` beside it when
  // there is one; one whose reader is gone is dropped.
  void answer(const BrokerAnswer& answer, int descriptor = -1) {
    std::string message = encodedAnswer(answer);
    iovec part{.iov_base = message.data(), .iov_len = message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (descriptor >= 0) {
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr* passed = CMSG_FIRSTHDR(&header);
      passed->cmsg_level = SOL_SOCKET;
      passed->cmsg_type = SCM_RIGHTS;
      passed->cmsg_len = CMSG_LEN(sizeof descriptor);
      std::memcpy(CMSG_DATA(passed), &descriptor, sizeof descriptor);
    }
    (void)system::sendmsg(socket_, header, MSG_NOSIGNAL, "the broker's socket");
  }

  const int socket_;
  const BrokerSettings& settings_;
  // The directories made for the share (those it started with, and those made since) and
  // the files made in the share directory.
  MadeForShare made_;
  // The share directory resolved, once it is there.
  std::optional<std::string> resolved_;
  std::vector<std::pair<RequestId, StartedProgram>> running_;
  bool ended_ = false;
};

}  // namespace

void serveBroker(int socket, const BrokerSettings& settings, MadeForShare made) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
  Service(socket, settings, std::move(made)).serve();
  ::_exit(0);
}

}  // namespace zarvo
