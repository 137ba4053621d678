/*
 * Matches descriptors to inputs by device and inode, not by path, then closes the rest in ranges.
 */
#include "share_command/inherited_descriptors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace zarvo {

void closeInheritedDescriptors(std::span<const int> inherited, std::span<const std::filesystem::path> inputsReadAgain) {
  if (inherited.empty()) return;
  // The inputs' files, looked up only when something was inherited.
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const std::filesystem::path& input : inputsReadAgain) {
    struct stat status {};
    // An input that cannot be looked up protects no descriptor.
    if (::stat(input.c_str(), &status) == 0) inputs.emplace(status.st_dev, status.st_ino);
  }
  std::vector<int> closed;
  for (int fd : inherited) {
    struct stat status {};
    bool input = ::fstat(fd, &status) == 0 && inputs.contains({status.st_dev, status.st_ino});
    if (!input) closed.push_back(fd);
  }
  // Runs of neighbours in one call each.
  for (auto run = closed.begin(); run != closed.end();) {
    // With 20, 21 and 23 to close, the search stops at 21, the last before a gap; one step on
    // makes `end` exclusive, so 20 to 21 go in one call and 23 in the next.
    auto end = std::adjacent_find(run, closed.end(), [](int a, int b) { return b != a + 1; });
    if (end != closed.end()) ++end;
    ::close_range(static_cast<unsigned>(*run), static_cast<unsigned>(*(end - 1)), 0);
    run = end;
  }
}

}  // namespace zarvo
