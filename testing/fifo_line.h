// Lines through a FIFO, for tests that wait on a program they started: the program
// writes a line when it has got somewhere (or reads one before it goes on), and the test
// waits for that event instead of sleeping. Without GoogleTest.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zarvo::testing {

// Makes a FIFO at `path` (mode 0666, so that a program run as another user may use it
// too); false when it cannot be made.
bool makeFifo(const std::filesystem::path& path);

// The first line a writer of the FIFO `path` writes, without its line break; none when
// no whole line came within `guard` (a writer that never came, or one that closed
// first): the guard turns a program that never got there into a failed test, never a
// hang.
std::optional<std::string> readLineFromFifo(const std::filesystem::path& path,
                                            std::chrono::milliseconds guard = std::chrono::seconds(60));

// Opens the FIFO `path` for reading and writing (which never waits for a reader), writes
// `count` line breaks, one for each reader to be let go, and keeps it open for the length
// of the object, so that a reader that opens it meanwhile finds its line. When it ends,
// a regular file holding a line break takes the FIFO's place before the FIFO is closed,
// so that a reader that opens `path` later reads its line at once instead of waiting in
// open() for a writer that never comes. Only a reader that looked the name up before
// that and opens after the close still waits: a test whose programs may do that waits
// for them to end.
class FifoRelease {
 public:
  FifoRelease(const std::filesystem::path& path, int count = 1);
  ~FifoRelease();
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace zarvo::testing
