#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    ok_ = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO) == 0 &&
          posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ok_ = ok_ && posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 && posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETPGROUP) == 0;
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

}  // namespace

bool runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ok()) return false;
  pid_t child = 0;
  RunningPrograms& programs = running();
  {
    // Registered under the lock that `endRunningPrograms` takes, so that a program is
    // either ended by it or not yet started.
    std::lock_guard lock(programs.mutex);
    if (programs.ended) return false;
    if (posix_spawnp(&child, arguments[0], setup.actions(), setup.attributes(), arguments.data(), environ) != 0) {
      return false;
    }
    programs.groups.insert(child);  // Its own group: the group's id is its pid.
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(programs.mutex);
    programs.groups.erase(child);
  }
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::size_t endRunningPrograms() {
  RunningPrograms& programs = running();
  std::lock_guard lock(programs.mutex);
  programs.ended = true;
  for (pid_t group : programs.groups) ::kill(-group, SIGKILL);
  return programs.groups.size();
}

}  // namespace zarvo
