#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_descriptor.h"

extern char** environ;

namespace zarvo {
namespace {

// The programs being waited for that run in a process group of their own.
struct RunningPrograms {
  std::mutex mutex;  // Guards both members.
  std::set<pid_t> groups;
  bool ended = false;  // Set by `endRunningPrograms`: nothing starts after it.
};

RunningPrograms& running() {
  static auto* programs = new RunningPrograms;  // Never destroyed: used until exit.
  return *programs;
}

// Owns the spawn attributes and file actions for one start. `inputPipe` is the read
// end of the pipe that becomes standard input, or -1 for /dev/null; `outputFile` the
// file that becomes both standard output and standard error, or -1.
class SpawnSetup {
 public:
  SpawnSetup(int inputPipe, int outputFile, const ProgramOptions& options) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    bool outputSet = false;
    switch (options.output) {
      case ProgramOptions::Output::standardError:
        outputSet = posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO) == 0;
        break;
      case ProgramOptions::Output::standardOutput:
        outputSet = true;
        break;
      case ProgramOptions::Output::captured:
        outputSet = posix_spawn_file_actions_adddup2(&actions_, outputFile, STDOUT_FILENO) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions_, outputFile, STDERR_FILENO) == 0;
        break;
    }
    ok_ = (inputPipe >= 0 ? posix_spawn_file_actions_adddup2(&actions_, inputPipe, STDIN_FILENO)
                          : posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) == 0 &&
          outputSet && posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    bool ownGroup = options.group == ProgramOptions::Group::own;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0);
    ok_ = ok_ && posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          (!ownGroup || posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
          posix_spawnattr_setflags(&attributes_, flags) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// Waits until `child` has ended without reaping it, so that its pid stays its own until
// `waitFor` has let `endRunningPrograms` forget it; at once with `WNOHANG`. Whether it
// has ended; false also where it cannot be waited for (reaped by someone else).
bool hasEndedUnreaped(pid_t child, int flags) {
  siginfo_t information{};
  int waited;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(child), &information, WEXITED | WNOWAIT | flags)) != 0 &&
         errno == EINTR) {
  }
  return waited == 0 && information.si_pid == child;
}

// Gives `input` to the program `child` through `fd`, the pipe's write end, which it
// then closes; `reader` is this process's own copy of the read end. Holding a reader
// means a write never fails with EPIPE (nor raises SIGPIPE) and lets the bytes the
// program never read be counted once it is gone: whether it took all of `input`. The
// write end is non-blocking, and while the pipe is full the program is looked at every
// 100 ms, so that one that exits without reading leaves nothing waiting on it. Returns
// once the program has ended, leaving it to be reaped.
bool giveInput(int fd, int reader, pid_t child, std::string_view input) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (!input.empty()) {
    ssize_t written = ::write(fd, input.data(), input.size());
    if (written >= 0) {
      input.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&writable, 1, 100) > 0) continue;
    if (hasEndedUnreaped(child, WNOHANG)) break;
    // Reaped by someone else (SIGCHLD ignored): gone, and how it ended is unknown.
    if (errno == ECHILD) break;
  }
  ::close(fd);
  if (!input.empty()) return false;
  // What is left in the pipe counts only once the program can read no more. A wait that
  // fails is left to `waitFor`, which reports it.
  (void)hasEndedUnreaped(child, 0);
  int unread = 0;
  return ::ioctl(reader, FIONREAD, &unread) == 0 && unread == 0;
}

// What a program's output is captured into: a file in memory, and a ticker that wakes
// whoever waits for the program now and then, to take the output once it has grown
// past twice the limit rather than let a program that prints without end fill memory
// until it is ended. A file rather than a pipe: an application the program started may
// hold it after the program has ended, and a pipe whose reader is gone would kill that
// application with SIGPIPE at its next message. Unsealed until the output is taken, so
// that the program may open its streams again by name, truncating or appending.
struct OutputCapture {
  FileDescriptor file;
  FileDescriptor ticker;
};

constexpr std::size_t kOutputBound = 2 * kCapturedOutputLimit;
constexpr long kOutputLookInterval = 20'000'000;  // Nanoseconds.

// The errno of a failure; EFBIG under any file size limit: the program would be killed
// by SIGXFSZ for printing past it.
std::expected<OutputCapture, int> makeOutputCapture() {
  rlimit fileSize{};
  if (::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY) {
    return std::unexpected(EFBIG);
  }
  OutputCapture capture{
      .file = FileDescriptor(::memfd_create("program output", MFD_CLOEXEC | MFD_ALLOW_SEALING)),
      .ticker = FileDescriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
  };
  const timespec interval{.tv_sec = 0, .tv_nsec = kOutputLookInterval};
  const itimerspec every{.it_interval = interval, .it_value = interval};
  if (!capture.file.valid() || !capture.ticker.valid() ||
      ::timerfd_settime(capture.ticker.get(), 0, &every, nullptr) != 0) {
    return std::unexpected(errno);
  }
  return capture;
}

// What the program wrote into `file`, up to the limit; then the file is emptied and
// sealed so that it can grow no more, whoever still writes there (EPERM).
CapturedOutput capturedIn(int file) {
  CapturedOutput output;
  struct stat status {};
  std::size_t written = ::fstat(file, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
  std::size_t kept = std::min(written, kCapturedOutputLimit);
  output.text.resize(kept);
  std::size_t read = 0;
  while (read < kept) {
    ssize_t count = ::pread(file, output.text.data() + read, kept - read, static_cast<off_t>(read));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    read += static_cast<std::size_t>(count);
  }
  output.text.resize(read);
  output.cut = written > kCapturedOutputLimit;
  // Sealed first: a write that comes between the two can then no longer grow it.
  (void)::fcntl(file, F_ADD_SEALS, F_SEAL_GROW);
  (void)!::ftruncate(file, 0);
  (void)::fcntl(file, F_ADD_SEALS, F_SEAL_SEAL);
  return output;
}

// The output in `file` taken now if it has grown past its bound; none while it is within.
std::optional<CapturedOutput> takenPastBound(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0 || static_cast<std::size_t>(status.st_size) <= kOutputBound) return std::nullopt;
  return capturedIn(file);
}

// Starts `argv` as `options` say, with `input` (or -1) as its standard input and
// `outputFile` (or -1) as its standard output and error, and registers it where
// `endRunningPrograms` finds it: its pid, or why it did not start.
std::expected<pid_t, Error> spawn(const std::vector<std::string>& argv, const ProgramOptions& options, int input,
                                  int outputFile) {
  if (argv.empty()) return std::unexpected(Error("", "no program to run"));
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  SpawnSetup setup(input, outputFile, options);
  if (!setup.ok()) return std::unexpected(Error(argv[0], "cannot be started: the spawn could not be set up"));
  pid_t child = 0;
  RunningPrograms& programs = running();
  int spawned;
  {
    // Registered under the lock that `endRunningPrograms` takes, so that a program is
    // either ended by it or not yet started.
    std::lock_guard lock(programs.mutex);
    bool refused = programs.ended && options.start == ProgramOptions::Start::untilEnded;
    spawned = refused ? ECANCELED
                      : posix_spawnp(&child, arguments[0], setup.actions(), setup.attributes(), arguments.data(),
                                     environ);
    // In a group of its own, the group's id is its pid.
    if (spawned == 0 && options.group == ProgramOptions::Group::own) programs.groups.insert(child);
  }
  if (spawned != 0) {
    Error error = Error::fromErrno(argv[0], spawned);
    return std::unexpected(Error(error.what(), "cannot be started: " + error.why(), spawned));
  }
  return child;
}

// Waits for `child` and lets `endRunningPrograms` forget it before it is reaped, so
// that a kill of it never reaches a later process with its pid: how it ended. A wait
// that fails (the program reaped by someone else) is an error, never an exit status of 0.
std::expected<ProgramEnd, Error> waitFor(pid_t child, const std::string& name, bool inputTaken) {
  bool ended = hasEndedUnreaped(child, 0);
  int error = errno;
  {
    RunningPrograms& programs = running();
    std::lock_guard lock(programs.mutex);
    programs.groups.erase(child);
  }
  int status = 0;
  pid_t waited = -1;
  if (ended) {
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    error = errno;
  }
  if (waited != child) return std::unexpected(Error::fromErrno(name, error));
  if (WIFSIGNALED(status)) {
    return ProgramEnd{.exitStatus = std::nullopt, .signal = WTERMSIG(status), .inputTaken = inputTaken};
  }
  return ProgramEnd{.exitStatus = WEXITSTATUS(status), .signal = 0, .inputTaken = inputTaken};
}

// What a program's output is captured into when `options` ask for it; nothing
// otherwise, and nothing where it cannot be made, the output then going to standard
// error as by default (`uncaptured`), shown as it comes rather than lost or not run.
OutputCapture outputCaptureFor(const ProgramOptions& options, ProgramOptions& uncaptured) {
  uncaptured = options;
  if (options.output != ProgramOptions::Output::captured) return {};
  std::expected<OutputCapture, int> made = makeOutputCapture();
  if (made) return std::move(*made);
  uncaptured.output = ProgramOptions::Output::standardError;
  return {};
}

}  // namespace

std::string ProgramEnd::description() const {
  if (exitStatus) return "exited with status " + std::to_string(*exitStatus);
  const char* name = ::sigdescr_np(signal);
  return "was ended by signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

std::expected<ProgramEnd, Error> runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  if (options.output == ProgramOptions::Output::captured) {
    if (options.input) return std::unexpected(Error(argv.at(0), "cannot be given input and have its output captured"));
    // Started, so that its output is looked at while it runs.
    std::expected<StartedProgram, Error> started = startProgram(argv, options);
    if (!started) return std::unexpected(started.error());
    pollfd watched{.fd = started->descriptor(), .events = POLLIN, .revents = 0};
    while (!started->hasEnded()) (void)::poll(&watched, 1, -1);
    return started->finish();
  }
  int input[2] = {-1, -1};
  if (options.input && ::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(Error::fromErrno(argv.at(0), errno));
  std::expected<pid_t, Error> child = spawn(argv, options, input[0], -1);
  if (!child) {
    for (int fd : input) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(child.error());
  }
  bool inputTaken = true;
  if (options.input) {
    inputTaken = giveInput(input[1], input[0], *child, *options.input);
    ::close(input[0]);
  }
  return waitFor(*child, argv[0], inputTaken);
}

// Without a pidfd: a thread waits for the program without reaping it, then closes the
// write end of the pipe whose read end the caller polls. Until the program is known to
// have ended, its pid is still its own, so a kill cannot reach another process.
struct StartedProgram::Waiter {
  std::mutex mutex;
  bool ended = false;  // Guarded by `mutex`.
  std::thread thread;
};

StartedProgram::StartedProgram(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}

std::expected<StartedProgram, Error> startProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  if (options.input) return std::unexpected(Error(argv.at(0), "cannot be given input when started"));
  ProgramOptions used;
  OutputCapture capture = outputCaptureFor(options, used);
  std::expected<pid_t, Error> child = spawn(argv, used, -1, capture.file.get());
  if (!child) return std::unexpected(child.error());
  StartedProgram program(*child, argv.at(0));
  program.outputFile_ = std::move(capture.file);
  // Ended and waited for when nothing can wait for it: no pipe, no thread, no poll set.
  auto unwaitable = [&](int errorNumber) {
    Error error = Error::fromErrno(argv.at(0), errorNumber);
    program.kill();
    (void)program.finish();
    return std::unexpected(Error(error.what(), "cannot be waited for: " + error.why(), error.errorNumber()));
  };
  // With its output captured, the caller waits on a poll set of the program's end and
  // the ticker that has its output looked at.
  auto watched = [&]() -> std::expected<StartedProgram, Error> {
    if (!capture.ticker.valid()) return std::move(program);
    program.poller_ = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    for (int fd : {program.descriptor_, capture.ticker.get()}) {
      epoll_event event{.events = EPOLLIN, .data = {.fd = fd}};
      if (!program.poller_.valid() || ::epoll_ctl(program.poller_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return unwaitable(errno);
      }
    }
    program.ticker_ = std::move(capture.ticker);
    return std::move(program);
  };
  program.descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, *child, 0));  // Close-on-exec by itself.
  if (program.descriptor_ >= 0) {
    program.isPidfd_ = true;
    return watched();
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return unwaitable(errno);
  auto waiter = std::make_unique<StartedProgram::Waiter>();
  try {
    waiter->thread = std::thread([waiter = waiter.get(), pid = *child, writeEnd = ends[1]] {
      siginfo_t information{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &information, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      {
        std::lock_guard lock(waiter->mutex);
        waiter->ended = true;
      }
      ::close(writeEnd);
    });
  } catch (const std::system_error& error) {
    for (int end : ends) ::close(end);
    return unwaitable(error.code().value());
  }
  program.descriptor_ = ends[0];
  program.waiter_ = std::move(waiter);
  return watched();
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      isPidfd_(other.isPidfd_),
      waiter_(std::move(other.waiter_)),
      outputFile_(std::move(other.outputFile_)),
      ticker_(std::move(other.ticker_)),
      poller_(std::move(other.poller_)),
      taken_(std::move(other.taken_)),
      name_(std::move(other.name_)) {}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this == &other) return *this;
  StartedProgram replaced(std::move(*this));
  pid_ = std::exchange(other.pid_, -1);
  descriptor_ = std::exchange(other.descriptor_, -1);
  isPidfd_ = other.isPidfd_;
  waiter_ = std::move(other.waiter_);
  outputFile_ = std::move(other.outputFile_);
  ticker_ = std::move(other.ticker_);
  poller_ = std::move(other.poller_);
  taken_ = std::move(other.taken_);
  name_ = std::move(other.name_);
  return *this;
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) (void)finish();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void StartedProgram::kill() {
  if (pid_ <= 0) return;
  if (isPidfd_) {
    ::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0);
    return;
  }
  // Not reaped yet, so the pid is still the program's: only `finish` reaps it.
  std::unique_lock<std::mutex> lock;
  if (waiter_) lock = std::unique_lock(waiter_->mutex);
  if (!waiter_ || !waiter_->ended) ::kill(pid_, SIGKILL);
}

std::expected<ProgramEnd, Error> StartedProgram::finish() {
  pid_t child = std::exchange(pid_, -1);
  if (child <= 0) return std::unexpected(Error(name_, "was waited for already"));
  if (waiter_) waiter_->thread.join();
  std::expected<ProgramEnd, Error> end = waitFor(child, name_, true);
  if (end && outputFile_.valid()) end->output = taken_ ? std::move(*taken_) : capturedIn(outputFile_.get());
  return end;
}

bool StartedProgram::hasEnded() {
  if (ticker_.valid()) {
    std::uint64_t ticks = 0;
    (void)!::read(ticker_.get(), &ticks, sizeof ticks);  // Only to rearm it: how many ticks does not matter.
    taken_ = takenPastBound(outputFile_.get());
    // Taken once: closed, the ticker leaves the poll set and wakes no one any more.
    if (taken_) ticker_ = FileDescriptor();
  }
  pollfd ended{.fd = descriptor_, .events = POLLIN, .revents = 0};
  return pid_ <= 0 || ::poll(&ended, 1, 0) == 1;
}

bool runProgram(const std::vector<std::string>& argv) {
  std::expected<ProgramEnd, Error> end = runProgram(argv, ProgramOptions{});
  return end && end->succeeded();
}

std::optional<std::filesystem::path> findProgram(const std::string& command) {
  auto runnable = [](const std::filesystem::path& candidate) {
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
  };
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) {
    return runnable(command) ? std::optional<std::filesystem::path>(command) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t colon = std::min(entries.find(':', start), entries.size());
    std::string_view entry = entries.substr(start, colon - start);
    std::filesystem::path candidate = std::filesystem::path(entry.empty() ? "." : std::string(entry)) / command;
    if (runnable(candidate)) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

std::size_t endRunningPrograms() {
  RunningPrograms& programs = running();
  std::lock_guard lock(programs.mutex);
  programs.ended = true;
  // The program alone: what it launched (the application an opener started for a link)
  // belongs to the desktop, not to this process.
  for (pid_t program : programs.groups) ::kill(program, SIGKILL);
  return programs.groups.size();
}

}  // namespace zarvo
