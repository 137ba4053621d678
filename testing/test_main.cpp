// The main of every test program: GoogleTest's own, and after the tests a check that
// they left nothing behind.
//
// No process: each run marks itself with an environment variable of its own
// (ZARVO_TEST_RUN) before anything starts, which every program it starts inherits, and
// those that started from them too; at the end, a process still carrying the mark (but
// this one) fails the run, by its pid and command line, once it has had a while to end.
// A program started with an environment of its own (env -i) carries no mark and is not
// seen.
//
// No file in /tmp: the run's TMPDIR is a directory of its own below the one it was
// given, which everyone may enter (another user runs programs from below it), and which
// must be empty when the program ends, after its static objects are gone; what is left
// there fails the run, by name, and is removed with it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

fs::path& runTemporaryDirectory() {
  static fs::path directory;
  return directory;
}

// At exit, after the static objects that a run made (a copy of the installation for
// another user) are gone.
void removeRunTemporaryDirectory() {
  std::error_code error;
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(runTemporaryDirectory(), error)) {
    left.push_back(entry.path().filename().string());
  }
  fs::remove_all(runTemporaryDirectory(), error);
  if (left.empty()) return;
  for (const std::string& name : left) std::printf("[  FAILED  ] the tests left %s in TMPDIR\n", name.c_str());
  std::fflush(stdout);
  ::_exit(1);
}

// A TMPDIR of the run's own, below the one given (or /tmp).
void useRunTemporaryDirectory() {
  const char* given = std::getenv("TMPDIR");
  std::string pattern = (fs::path(given != nullptr && given[0] == '/' ? given : "/tmp") / "zarvo-run-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
    std::perror(("a temporary directory of the run's own: " + pattern).c_str());
    std::exit(1);
  }
  runTemporaryDirectory() = pattern;
  ::setenv("TMPDIR", pattern.c_str(), 1);
  std::atexit(removeRunTemporaryDirectory);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string value =
      std::to_string(::getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  ::setenv(kMark, value.c_str(), 1);
  useRunTemporaryDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NoProcessLeftBehind(std::string(kMark) + "=" + value));
  return RUN_ALL_TESTS();
}
