#include "sandbox/only_thread.h"

#include <fcntl.h>

#include <charconv>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "base/system.h"

namespace zarvo {
namespace {

// ThreadSanitizer's runtime keeps a thread of its own (started again in every forked
// child), which does none of the program's work: it is not counted.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

// The status file is about 1.5 KiB, its "Threads:" line in the first kilobyte; the
// kernel hands it over whole in one read that has room for it.
constexpr std::size_t kStatusBytes = 4096;

// The process's thread count by /proc/self/status; none when it cannot be read.
std::optional<int> threadCount() {
  std::expected<FileDescriptor, Error> status =
      system::open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0, "/proc/self/status");
  if (!status) return std::nullopt;
  char buffer[kStatusBytes];
  std::expected<std::size_t, Error> got = system::read(status->get(), buffer, sizeof buffer, "/proc/self/status");
  if (!got) return std::nullopt;
  const std::string_view text(buffer, *got);
  constexpr std::string_view kField = "\nThreads:";
  std::size_t at = text.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view count = text.substr(at + kField.size());
  while (!count.empty() && (count.front() == ' ' || count.front() == '\t')) count.remove_prefix(1);
  int threads = 0;
  std::from_chars(count.data(), count.data() + count.size(), threads);
  return threads;
}

}  // namespace

std::expected<void, Error> checkOnlyThread(const std::string& what) {
  if (std::optional<int> threads = threadCount(); threads && *threads > 1 + kRuntimeThreads) {
    return std::unexpected(Error(what, "needs the process's only thread, and it has " + std::to_string(*threads)));
  }
  return {};
}

}  // namespace zarvo
