// A switchable file system: the kernel's until it is switched, then the one switched to,
// which it keeps for as long as it lives, whoever else lets it go.
#include "base/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "base/file_descriptor.h"

namespace zarvo {
namespace {

// Refuses every open with EACCES, counting them.
class RefusingFileSystem final : public FileSystem {
 public:
  explicit RefusingFileSystem(std::shared_ptr<std::atomic<int>> opens) : opens_(std::move(opens)) {}
  int open(const char*, int, mode_t) override {
    ++*opens_;
    errno = EACCES;
    return -1;
  }

 private:
  std::shared_ptr<std::atomic<int>> opens_;
};

TEST(SwitchableFileSystemTest, CallsGoToTheKernelUntilItIsSwitchedAndThenToTheOneSwitchedTo) {
  SwitchableFileSystem files;
  FileDescriptor before(files.open("/dev/null", O_RDONLY | O_CLOEXEC), files);
  EXPECT_TRUE(before.valid()) << "the kernel's open";
  auto opens = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<FileSystem> switchedTo;
  {
    auto refusing = std::make_shared<RefusingFileSystem>(opens);
    switchedTo = refusing;
    files.switchTo(std::move(refusing));
  }
  EXPECT_FALSE(switchedTo.expired()) << "kept while the switchable one lives";
  EXPECT_EQ(files.open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(opens->load(), 1);
  // Calls it does not override are the kernel's still: what was opened before closes.
  EXPECT_EQ(before.close(), 0);
}

}  // namespace
}  // namespace zarvo
