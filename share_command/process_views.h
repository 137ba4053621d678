// `ProcessViews`: whether the way to a file passes through a process's own view of the
// system (/proc/<pid>, /proc/self, /proc/thread-self, and what leads there: /dev/fd,
// /dev/stdin, a link of the user's to /proc/self/cwd), where a path names something
// else in every process (its descriptors, its working directory, its root) and so would
// name the receiver's own, or nothing, once handed off.
//
// The way is resolved step by step as the kernel follows it, link by link, and a step
// into a process's directory of any mount of procfs is the answer, wherever it is
// reached; its magic links are never followed. Each directory a plan's files lie in is
// resolved once. Main thread, while a share is planned.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zarvo {

class ProcessViews {
 public:
  // The process's view that the way to the absolute `path` passes through ("/proc/self",
  // "/proc/1234"), as far as it can be followed; none when it passes through none.
  std::optional<std::string> viewOnTheWay(const std::string& path);

 private:
  struct Resolved {
    std::string path;                 // As far as it was resolved.
    std::optional<std::string> view;  // The view met on the way.
  };
  // Each directory as written, resolved.
  std::map<std::string, Resolved> directories_;
};

}  // namespace zarvo
