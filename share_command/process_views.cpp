#include "share_command/process_views.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include "base/names_that_may_be_links.h"
#include "base/system.h"

namespace zarvo {
namespace {

// As many links as the kernel follows on one path before it gives up (ELOOP).
constexpr int kMostLinks = 40;
// The inode of a procfs mount's root directory.
constexpr ino_t kProcRootInode = 1;

void appendSegments(std::string_view path, std::deque<std::string>& pending, bool atFront) {
  std::deque<std::string> segments;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(atFront ? pending.begin() : pending.end(), segments.begin(), segments.end());
}

// Whether `name` in the directory `directory` is a process's directory of procfs: a
// number, self or thread-self directly in the root of a procfs mount.
bool isProcessDirectory(const std::string& directory, std::string_view name) {
  bool processName =
      name == "self" || name == "thread-self" ||
      (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (!processName) return false;
  struct statfs fileSystem {};
  struct stat status {};
  return ::statfs(directory.c_str(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC &&
         ::stat(directory.c_str(), &status) == 0 && status.st_ino == kProcRootInode;
}

std::string joined(const std::string& directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

// Follows `pending` from the resolved directory `start` as the kernel would, stopping at
// a process's view, or where a step cannot be looked at (what lies beyond is then
// refused, if at all, where the path is opened): the resolved path then is empty.
std::pair<std::string, std::optional<std::string>> follow(std::string start, std::deque<std::string> pending) {
  std::string current = std::move(start);
  int links = 0;
  while (!pending.empty()) {
    std::string segment = std::move(pending.front());
    pending.pop_front();
    if (segment == ".") continue;
    if (segment == "..") {
      current = current.substr(0, std::max<std::size_t>(current.rfind('/'), 1));
      continue;
    }
    std::string next = joined(current, segment);
    if (isProcessDirectory(current, segment)) return {next, next};
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) return {};
    if (!S_ISLNK(status.st_mode)) {
      current = std::move(next);
      continue;
    }
    char target[PATH_MAX];
    ssize_t size = ::readlink(next.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target || ++links > kMostLinks) return {};
    std::string_view way(target, static_cast<std::size_t>(size));
    if (way.starts_with('/')) current = "/";
    appendSegments(way, pending, true);
  }
  return {current, std::nullopt};
}

}  // namespace

ProcessViews::Way ProcessViews::wayTo(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  auto found = directories_.find(directory);
  if (found == directories_.end()) {
    std::deque<std::string> pending;
    appendSegments(directory, pending, false);
    auto [resolved, view] = follow("/", std::move(pending));
    found = directories_.emplace(directory, Way{std::move(resolved), std::move(view)}).first;
  }
  const Way& way = found->second;
  if (way.view || way.resolved.empty()) return way;
  const std::string name = path.substr(slash + 1);
  // Most files are no link: their way ends where their directory's does, without a look
  // at each (the directory's links are read once, from its entries).
  if (!name.empty() && name != "." && name != ".." && !mayBeALink(way.resolved, name)) {
    std::string resolved = joined(way.resolved, name);
    if (isProcessDirectory(way.resolved, name)) return {resolved, resolved};
    return {std::move(resolved), std::nullopt};
  }
  std::deque<std::string> last;
  appendSegments(name, last, false);
  auto [resolved, view] = follow(way.resolved, std::move(last));
  return {std::move(resolved), std::move(view)};
}

bool ProcessViews::mayBeALink(const std::string& directory, const std::string& name) {
  auto [entry, added] = linksIn_.try_emplace(directory);
  if (added) entry->second = namesThatMayBeLinks(directory);
  return !entry->second || entry->second->contains(name);
}

}  // namespace zarvo
