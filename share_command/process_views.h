// `ProcessViews`: whether the way to a file passes through a process's own view of the
// system (/proc/<pid>, /proc/self, /proc/thread-self, and what leads there: /dev/fd,
// /dev/stdin, a link of the user's to /proc/self/cwd), where a path names something
// else in every process (its descriptors, its working directory, its root) and so would
// name the receiver's own, or nothing, once handed off.
//
// The way is resolved step by step as the kernel follows it, link by link, and a step
// into a process's directory of any mount of procfs is the answer, wherever it is
// reached; its magic links are never followed. Each directory a plan's files lie in is
// resolved once, and where the way leads is known too (HeldStoredCopies takes it). Main
// thread, while a share is planned.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace zarvo {

class ProcessViews {
 public:
  struct Way {
    // Where `path` leads, every link followed; empty when it could not be followed to
    // its end (a step that cannot be looked at, a link that leads nowhere).
    std::string resolved;
    // The process's view that the way passes through ("/proc/self", "/proc/1234"), as
    // far as it was followed; none when it passes through none.
    std::optional<std::string> view;
  };

  // The way to the absolute `path`.
  Way wayTo(const std::string& path);

 private:
  // Whether `name` in the resolved `directory` may be a symbolic link: the directory's
  // entries are read once for their kinds; one that cannot be read may hold any.
  bool mayBeALink(const std::string& directory, const std::string& name);

  // Each directory as written, and its way.
  std::map<std::string, Way> directories_;
  // The names of the symbolic links (and of entries of no known kind) of each resolved
  // directory read, none where it could not be read.
  std::map<std::string, std::optional<std::set<std::string>>> linksIn_;
};

}  // namespace zarvo
