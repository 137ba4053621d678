// Runs a program under posix_spawn with pipes for its standard streams, for the
// end-to-end tests: see command_runner.h.
#include "testing/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zarvo::testing {
namespace {

// Where the desktop's registries are looked for unless a test gives its own: nowhere,
// so that a share whose opener fails never reaches a zarvo: handler that the machine
// running the tests has registered (GIO reads the user's mimeapps.list and the system's
// applications).
// Below /proc, where nothing can be made, not even by root: a tool that makes the
// directories it is pointed at (as xdg-mime and GIO do) cannot make this one.
constexpr const char* kNoDesktop = "/proc/zarvo-tests-have-no-desktop";

std::vector<std::string> mergedEnvironment(std::map<std::string, std::optional<std::string>> changes) {
  for (const char* registry : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    changes.try_emplace(registry, kNoDesktop);
  }
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable(*entry);
    std::string name = variable.substr(0, variable.find('='));
    if (!changes.contains(name)) merged.push_back(std::move(variable));
  }
  for (const auto& [name, value] : changes) {
    if (value) merged.push_back(name + "=" + *value);
  }
  return merged;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& string : strings) result.push_back(string.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = mergedEnvironment(options.environment);
  std::vector<char*> argumentPointers = pointers(arguments);
  std::vector<char*> environmentPointers = pointers(environment);
  pid_t child = 0;
  int spawned =
      posix_spawnp(&child, argumentPointers[0], &actions, nullptr, argumentPointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    result.standardError = std::strerror(spawned);
    return result;
  }

  // Standard input is written from a thread of its own, so that a child that prints a
  // lot before reading cannot deadlock against this one. A child that exits without
  // reading it all would raise SIGPIPE in this thread, which is blocked here alone: the
  // write fails with EPIPE, and the test process's disposition, which the next child
  // inherits, stays as it was.
  std::thread writer([fd = in[1], data = options.standardInput] {
    std::size_t written = 0;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (written < data.size()) {
      ssize_t n = ::write(fd, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  bool killed = false;
  bool exited = false;
  int status = 0;
  // Reads until both pipes close, or until the child has exited and its pipes have gone
  // quiet: a grandchild it left running may hold them open for much longer.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
    if (!exited && !killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    int ready = ::poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && exited) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  writer.join();
  while (!exited && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string installedCommand() { return installedProgram("bin/zarvo-share"); }

std::string installedProgram(const std::string& relativePath) { return installedPrefix() + "/" + relativePath; }

std::string installedPrefix() { return ZARVO_INSTALLED_PREFIX; }

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "");
  for (std::string entry; std::getline(directories, entry, ':');) {
    if (!entry.empty() && ::access((std::filesystem::path(entry) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool processEnded(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool waitForProcessEnd(int pid, std::chrono::milliseconds guard) {
  const auto giveUp = std::chrono::steady_clock::now() + guard;
  while (!processEnded(pid)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zarvo::testing
