#include "sandbox/only_thread.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace zarvo {
namespace {

// ThreadSanitizer's runtime keeps a thread of its own (started again in every forked
// child), which does none of the program's work: it is not counted.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

}  // namespace

std::expected<void, Error> checkOnlyThread(const std::string& what) {
  std::ifstream status("/proc/self/status");
  std::string line;
  constexpr std::string_view kField = "Threads:";
  while (std::getline(status, line)) {
    if (!line.starts_with(kField)) continue;
    std::string_view count = std::string_view(line).substr(kField.size());
    while (!count.empty() && (count.front() == ' ' || count.front() == '\t')) count.remove_prefix(1);
    int threads = 0;
    std::from_chars(count.data(), count.data() + count.size(), threads);
    if (threads > 1 + kRuntimeThreads) {
      return std::unexpected(
          Error(what, "needs the process's only thread, and it has " + std::to_string(threads)));
    }
    break;
  }
  return {};
}

}  // namespace zarvo
