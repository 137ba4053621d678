#include "sandbox/child_processes.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/file_descriptor.h"

namespace zarvo {
namespace {

// Whether process `pid` is a living child of `parent`, by /proc/<pid>/stat: the state
// and the parent follow the command's name, which ends at the last ")".
bool isLivingChild(pid_t pid, pid_t parent) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return false;
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return false;
  char state = stat[close + 2];
  std::size_t start = close + 4;
  pid_t found = 0;
  std::from_chars(stat.data() + start, stat.data() + stat.size(), found);
  return found == parent && state != 'Z' && state != 'X';
}

std::optional<pid_t> pidOfEntry(const std::filesystem::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Through syscall(2): glibc 2.36's <sys/pidfd.h> declares its wrappers without C
// linkage, so C++ cannot link them.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool kill(const FileDescriptor& process) {
  return ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
}

}  // namespace

void killChildren(std::set<pid_t>& killed) {
  const pid_t self = ::getpid();
  std::error_code error;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::optional<pid_t> pid = pidOfEntry(entry);
    if (!pid || killed.contains(*pid) || !isLivingChild(*pid, self)) continue;
    FileDescriptor process(openPidfd(*pid));
    // Checked again with the process held: a child stays until it is reaped, so the
    // pidfd now names this child and no later holder of its pid.
    if (!process.valid() || !isLivingChild(*pid, self)) continue;
    if (kill(process)) killed.insert(*pid);
  }
}

}  // namespace zarvo
