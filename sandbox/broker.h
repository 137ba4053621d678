// The broker: the share command's side that stays outside the sandbox, in a process of
// its own, and runs for the confined process what the sandbox keeps from it: the
// opener (xdg-open) or the workspace with a hand-off link, the notification helper,
// and the removal of an empty share directory.
//
// `Broker::start` forks it before the command confines itself (and before any thread
// starts); everything it will run is fixed then, by the unconfined command. The two
// are connected by a socket pair; the confined process holds the `Broker`, sends
// requests and gets answers. The broker trusts nothing in a request: it checks every
// field (`sandbox/broker_messages.h`) and opens only a hand-off link to a manifest in
// the share directory (`sandbox/share_link_check.h`). When the socket closes (the
// confined process ended, or let go of its `Broker`), the broker ends the programs it
// still runs and exits.
//
//   std::expected<Broker, Error> broker = Broker::start(settings);   // unconfined
//   enterSandbox(policy, Enforcement::bestEffort);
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "sandbox/broker_messages.h"

namespace zarvo {

// Which program opens a link: the opener (`--opener`, else xdg-open) or the workspace's
// helper.
enum class OpenKind { opener, workspace };

// Whether the share directory was made for this share, and so may be removed when it
// is left empty.
enum class ShareDirectoryOrigin { madeForThisShare, existedBefore };

// What the broker may run, fixed when it starts.
struct BrokerSettings {
  // The share directory: the only place a link it opens may point into.
  std::filesystem::path shareDirectory;
  ShareDirectoryOrigin origin = ShareDirectoryOrigin::existedBefore;
  // The argument vectors that a link, or the notification's words, are appended to.
  // An empty one runs nothing: a request for it is answered `notStarted`.
  std::vector<std::string> opener;
  std::vector<std::string> workspace;
  std::vector<std::string> notifier;
};

enum class DirectoryRemoval { removed, notEmpty, notMadeForThisShare };

// At most this many programs run at once for the confined process; a request beyond
// it is refused.
inline constexpr std::size_t kMaxBrokerPrograms = 4;

class Broker {
 public:
  // Forks the broker. The calling thread must be the process's only one (a fork copies
  // only it), and the share directory must resolve (it is compared resolved); an error
  // otherwise, or when the socket pair or the fork cannot be made.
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
  // Removes the share directory when it is empty and was made for this share (rmdir,
  // nothing else); otherwise says why it stays.
  std::expected<DirectoryRemoval, Error> removeDirectoryIfEmpty();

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
