// The broker: the share command's side that stays outside the sandbox, in a process of
// its own, and does for the confined process what the sandbox keeps from it: runs the
// opener (xdg-open) or the workspace with a hand-off link and the notification helper;
// makes the share directory again when it was removed while the share ran (the
// sandbox's rule names the directory that is gone) and opens the files the share writes
// there and reads back, handing their descriptors over, as Chromium's broker opens
// files for its renderer; and removes the directories made for a share that wrote
// nothing.
//
// `Broker::start` forks it before the command confines itself (and before any thread
// starts); everything it will run is fixed then, by the unconfined command. The two
// are connected by a socket pair; the confined process holds the `Broker`, sends
// requests and gets answers. The broker trusts nothing in a request: it checks every
// field (`sandbox/broker_messages.h`) and opens only a hand-off link to a manifest in
// the share directory (`sandbox/share_link_check.h`), and reads back only files it made
// itself (`sandbox/made_for_share.h`). When the socket closes (the confined process
// ended, or let go of its `Broker`) or is shut for writing, the broker ends the
// programs it still runs and exits, serving no request still queued.
//
//   std::expected<Broker, Error> broker = Broker::start(settings);   // unconfined
//   confineProcess(policy, Enforcement::bestEffort);
//   std::expected<ProgramEnd, Error> end = broker->open(OpenKind::opener, link);
//
// Threads: every member may be called from any thread, several at once; each request
// gets its own answer. A blocking call waits for its answer only; whoever reads an
// answer off the socket keeps it for the thread it belongs to. A loop that waits on
// many things (the main queue's) sends with `send`, polls `descriptor` and takes the
// answer with `answerIfArrived`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/process.h"
#include "sandbox/broker_messages.h"

namespace zarvo {

// Which program opens a link: the opener (`--opener`, else xdg-open) or the workspace's
// helper.
enum class OpenKind { opener, workspace };

// Makes `directory` and its missing parents, adding each it made to `made`, top first,
// also when it fails after making some: the command's own way, under its ownership
// rules, given to the broker so that it makes a removed share directory again as the
// command made the first.
using DirectoryMaker = std::function<std::expected<void, Error>(const std::filesystem::path& directory,
                                                                std::vector<std::filesystem::path>& made)>;

// What the broker may run and make, fixed when it starts.
struct BrokerSettings {
  // The share directory, as the command names it: the only place a link it opens may
  // point into (compared resolved), and the only one it makes or opens files in. None
  // when there is no place for one (no data directory): it then opens no link.
  std::optional<std::filesystem::path> shareDirectory;
  // The directories made for this share before the broker started (the share directory
  // and the parents made with it), top first.
  std::vector<std::filesystem::path> madeDirectories{};
  // How the share directory is made again; none: it is not.
  DirectoryMaker makeDirectory{};
  // The argument vectors that a link, or the notification's words, are appended to.
  // An empty one runs nothing: a request for it is answered `notStarted`.
  std::vector<std::string> opener;
  std::vector<std::string> workspace;
  std::vector<std::string> notifier;
};

// At most this many programs run at once for the confined process; a request beyond
// it is refused.
inline constexpr std::size_t kMaxBrokerPrograms = 4;

class Broker {
 public:
  // Forks the broker. The calling thread must be the process's only one (a fork copies
  // only it); an error otherwise, or when the socket pair or the fork cannot be made.
  static std::expected<Broker, Error> start(BrokerSettings settings);

  // A moved-from `Broker` holds nothing; assigning over one lets go of the broker it
  // held, as its destructor would.
  Broker(Broker&&) noexcept;
  Broker& operator=(Broker&&) noexcept;
  // Closes the socket, so that the broker ends what it runs and exits, and waits for
  // it to exit.
  ~Broker();

  // Runs the opener or the workspace with `link`, when the link passes the broker's
  // check, and waits for the program: its end; a refusal when the link does not pass
  // (nothing runs); a failure when it cannot start or the broker is gone.
  std::expected<ProgramEnd, Error> open(OpenKind kind, std::string_view link);
  // Runs the notification helper with `arguments` (at most `kMaxNotificationArguments`
  // of at most `kMaxNotificationArgumentBytes` each, no NUL) and waits for it.
  std::expected<ProgramEnd, Error> notify(const std::vector<std::string>& arguments);
  // Kills each program the broker runs, by its own pid (what those started goes on),
  // and from then on starts no opener or workspace (notifications still run). Answers
  // once they are gone, with how many were ended; their own answers come before.
  std::expected<std::size_t, Error> endRunning();
  // Removes the directories made for this share (those it started with and those it
  // made since), deepest first, each with rmdir (never what is in one), up to the first
  // that is not empty or is not the one made any more (another directory, another
  // user's say, in its place); while it holds the share directory's lock exclusively,
  // without waiting, so that a share running beside this one (which holds it shared)
  // keeps its directory. How many went; an error with the errno of what stopped it
  // (ENOTEMPTY; EEXIST for another in its place; EWOULDBLOCK while another holds the
  // lock).
  std::expected<std::size_t, Error> removeMadeDirectoriesIfEmpty();

  // The share directory opened to read (O_RDONLY | O_DIRECTORY) by the broker, made
  // again first, with its parents, when it is gone, by `makeDirectory`: resolved and
  // checked to be this user's own (base/own_directory.h). An error with the errno of
  // what failed. Any thread.
  std::expected<FileDescriptor, Error> openShareDirectory();
  // A new file `name` in the share directory, made by the broker: only a manifest's
  // name (share-<UUID>.json) or a stored copy's (<UUID>.<extension>), created O_WRONLY |
  // O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600. A refusal for another name; an error with
  // the errno otherwise. Any thread.
  std::expected<FileDescriptor, Error> createShareFile(std::string_view name);
  // The file `name` (named as above) in the share directory, opened by the broker to be
  // read (O_RDONLY | O_NOFOLLOW | O_NONBLOCK), when it is a regular file of this user
  // that this broker made (`createShareFile`) and that still stands there: a refusal
  // for another (another share's, a second name of a file elsewhere). Any thread.
  std::expected<FileDescriptor, Error> openShareFile(std::string_view name);

  // Sends `request` (its id is chosen here) and returns its id, for `wait` or
  // `answerIfArrived`.
  std::expected<RequestId, Error> send(BrokerRequest request);
  // Waits for the answer to `id`. An error when the broker is gone.
  std::expected<BrokerAnswer, Error> wait(RequestId id);
  // Without waiting: the answer to `id` when it has come, else none.
  std::expected<std::optional<BrokerAnswer>, Error> answerIfArrived(RequestId id);
  // Readable (POLLIN) when an answer has come that no thread waits for, or when the
  // broker is gone; it may wake a loop with nothing for it yet. Owned by the `Broker`.
  int descriptor() const;

  // The broker's process id.
  pid_t process() const;

 private:
  struct Connection;
  explicit Broker(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

// What an answer to an open or a notification says: the program's end; the refusal
// or the failure to start as an error.
std::expected<ProgramEnd, Error> programEndOf(const BrokerAnswer& answer);

}  // namespace zarvo
