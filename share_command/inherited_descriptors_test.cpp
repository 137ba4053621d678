// Closing what the share inherited, in a forked child (the test process keeps its own
// descriptors): every descriptor named is closed, runs of neighbours and lone ones
// alike, but one on the file of an input read again by name; nothing else is touched.
#include "share_command/inherited_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// "open" or "closed" for each of `fds`, in order.
std::string statesOf(const std::vector<int>& fds) {
  std::string states;
  for (int fd : fds)
    states += std::string(states.empty() ? "" : " ") + (::fcntl(fd, F_GETFD) != -1 ? "open" : "closed");
  return states;
}

TEST(InheritedDescriptorsTest, AllAreClosedButOneAnInputIsReadThroughAndTheSharesOwnStay) {
  testing::TemporaryDirectory scratch;
  const fs::path input = scratch.path() / "input";
  const fs::path other = scratch.path() / "other";
  std::ofstream(input) << "given";
  std::ofstream(other) << "not given";
  testing::ChildReport report = testing::runInForkedChild([&] {
    // 20 and 21 neighbours, 23 alone, 25 the input's file, 30 the share's own.
    const std::vector<int> numbers = {20, 21, 23, 25, 30};
    for (int fd : numbers) {
      int opened = ::open((fd == 25 ? input : other).c_str(), O_RDONLY);
      if (opened < 0 || ::dup2(opened, fd) < 0) return std::string("cannot open ") + std::to_string(fd);
      ::close(opened);
    }
    const std::vector<int> inherited = {20, 21, 23, 25};
    const std::vector<fs::path> inputs = {"/dev/fd/25", scratch.path() / "gone"};
    closeInheritedDescriptors(inherited, inputs);
    return statesOf(numbers);
  });
  EXPECT_EQ(report.text, "closed closed closed open open");
}

TEST(InheritedDescriptorsTest, NothingInheritedClosesNothing) {
  testing::TemporaryDirectory scratch;
  std::ofstream(scratch.path() / "own") << "";
  testing::ChildReport report = testing::runInForkedChild([&] {
    int own = ::open((scratch.path() / "own").c_str(), O_RDONLY);
    closeInheritedDescriptors({}, std::vector<fs::path>{scratch.path() / "own"});
    return statesOf({own});
  });
  EXPECT_EQ(report.text, "open");
}

}  // namespace
}  // namespace zarvo
