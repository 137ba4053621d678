#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

extern char** environ;

namespace zarvo {
namespace {

// The process groups of the programs being waited for.
struct RunningPrograms {
  std::mutex mutex;  // Guards both members.
  std::set<pid_t> groups;
  bool ended = false;  // Set by `endRunningPrograms`: nothing starts after it.
};

RunningPrograms& running() {
  static auto* programs = new RunningPrograms;  // Never destroyed: used until exit.
  return *programs;
}

// Owns the spawn attributes and file actions for one start. `inputPipe` is the read
// end of the pipe that becomes standard input, or -1 for /dev/null.
class SpawnSetup {
 public:
  SpawnSetup(int inputPipe, const ProgramOptions& options) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    ok_ = (inputPipe >= 0 ? posix_spawn_file_actions_adddup2(&actions_, inputPipe, STDIN_FILENO)
                          : posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) == 0 &&
          (options.output == ProgramOptions::Output::standardOutput ||
           posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO) == 0) &&
          posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    bool ownGroup = options.group == ProgramOptions::Group::own;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0);
    ok_ = ok_ && posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          (!ownGroup || posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
          posix_spawnattr_setflags(&attributes_, flags) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// Writes all of `input` to `fd` and closes it. SIGPIPE is held back on this thread
// meanwhile, so that a program that stops reading ends the write (EPIPE), not this
// process; a SIGPIPE the write raised is taken off again before it is let through.
void writeInput(int fd, std::string_view input) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool broken = false;
  while (!input.empty()) {
    ssize_t written = ::write(fd, input.data(), input.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    input.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  if (broken) {
    const struct timespec now {};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::string ProgramEnd::description() const {
  if (exitStatus) return "exited with status " + std::to_string(*exitStatus);
  const char* name = ::sigdescr_np(signal);
  return "was ended by signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

std::expected<ProgramEnd, Error> runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  if (argv.empty()) return std::unexpected(Error("", "no program to run"));
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  int input[2] = {-1, -1};
  if (options.input && ::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(Error::fromErrno(argv[0], errno));
  SpawnSetup setup(input[0], options);
  if (!setup.ok()) {
    for (int fd : input) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(Error(argv[0], "cannot be started: the spawn could not be set up"));
  }
  pid_t child = 0;
  RunningPrograms& programs = running();
  int spawned;
  {
    // Registered under the lock that `endRunningPrograms` takes, so that a program is
    // either ended by it or not yet started.
    std::lock_guard lock(programs.mutex);
    bool refused = programs.ended && options.start == ProgramOptions::Start::untilEnded;
    spawned = refused ? ECANCELED
                      : posix_spawnp(&child, arguments[0], setup.actions(), setup.attributes(), arguments.data(),
                                     environ);
    // In a group of its own, the group's id is its pid.
    if (spawned == 0 && options.group == ProgramOptions::Group::own) programs.groups.insert(child);
  }
  if (input[0] >= 0) ::close(input[0]);
  if (spawned != 0) {
    if (input[1] >= 0) ::close(input[1]);
    Error error = Error::fromErrno(argv[0], spawned);
    return std::unexpected(Error(error.what(), "cannot be started: " + error.why(), spawned));
  }
  if (options.input) writeInput(input[1], *options.input);

  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(programs.mutex);
    programs.groups.erase(child);
  }
  if (waited != child) return std::unexpected(Error::fromErrno(argv[0], errno));
  if (WIFSIGNALED(status)) return ProgramEnd{.exitStatus = std::nullopt, .signal = WTERMSIG(status)};
  return ProgramEnd{.exitStatus = WEXITSTATUS(status), .signal = 0};
}

bool runProgram(const std::vector<std::string>& argv) {
  std::expected<ProgramEnd, Error> end = runProgram(argv, ProgramOptions{});
  return end && end->succeeded();
}

std::size_t endRunningPrograms() {
  RunningPrograms& programs = running();
  std::lock_guard lock(programs.mutex);
  programs.ended = true;
  for (pid_t group : programs.groups) ::kill(-group, SIGKILL);
  return programs.groups.size();
}

}  // namespace zarvo
