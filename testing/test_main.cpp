// The main of every test program: GoogleTest's own, and after the tests a check that no
// process they started is left running. Each run marks itself with an environment
// variable of its own (ZARVO_TEST_RUN) before anything starts, which every program it
// starts inherits, and those that started from them too; at the end, a process still
// carrying the mark (but this one) fails the run, by its pid and command line, once it
// has had a while to end. A program started with an environment of its own (env -i)
// carries no mark and is not seen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kMark[] = "ZARVO_TEST_RUN";

std::string contentsOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "1234 (sh -c sleep 100)" for each process but this one whose environment holds
// `mark`; a zombie's environment reads as empty, and one that ended meanwhile is gone.
std::vector<std::string> processesMarked(const std::string& mark) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string environment = '\0' + contentsOf(entry.path() / "environ");
    if (environment.find('\0' + mark + '\0') == std::string::npos) continue;
    std::string command = contentsOf(entry.path() / "cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    while (command.ends_with(' ')) command.pop_back();
    found.push_back(pid + " (" + command + ")");
  }
  return found;
}

class NoProcessLeftBehind : public ::testing::Environment {
 public:
  explicit NoProcessLeftBehind(std::string mark) : mark_(std::move(mark)) {}

  void TearDown() override {
    // A program killed at the end of a test ends when the kernel next runs it; one left
    // waiting ends never, and the guard turns that into a failure.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> left = processesMarked(mark_);
    while (!left.empty() && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = processesMarked(mark_);
    }
    for (const std::string& process : left) ADD_FAILURE() << "a process the tests started is left running: " << process;
  }

 private:
  std::string mark_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string value = std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  ::setenv(kMark, value.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NoProcessLeftBehind(std::string(kMark) + "=" + value));
  return RUN_ALL_TESTS();
}
