#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_descriptor.h"
#include "base/system.h"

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
      case ProgramOptions::Output::standardOutput: outputSet = true; break;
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
// has ended, or the errno of a wait that failed (ECHILD: reaped by someone else).
std::expected<bool, Error> hasEndedUnreaped(pid_t child, int flags, const std::string& name) {
  std::expected<siginfo_t, Error> information = system::waitid(child, WEXITED | WNOWAIT | flags, name);
  if (!information) return std::unexpected(information.error());
  return information->si_pid == child;
}

// Gives `input` to the program `child` through `writer`, the pipe's write end, which it
// then closes; `reader` is this process's own copy of the read end. Holding a reader
// means a write never fails with EPIPE (nor raises SIGPIPE) and lets the bytes the
// program never read be counted once it is gone: whether it took all of `input`. The
// write end is non-blocking, and while the pipe is full the program is looked at every
// 100 ms, so that one that exits without reading leaves nothing waiting on it. Returns
// once the program has ended, leaving it to be reaped.
bool giveInput(FileDescriptor writer, int reader, pid_t child, std::string_view input) {
  std::expected<int, Error> flags = system::fcntl(writer.get(), F_GETFL, 0, "");
  if (flags) (void)system::fcntl(writer.get(), F_SETFL, *flags | O_NONBLOCK, "");
  while (!input.empty()) {
    std::expected<std::size_t, Error> written = system::write(writer.get(), input, "");
    if (written) {
      input.remove_prefix(*written);
      continue;
    }
    if (written.error().errorNumber() != EAGAIN) break;
    pollfd writable{.fd = writer.get(), .events = POLLOUT, .revents = 0};
    if (std::expected<std::size_t, Error> ready = system::poll({&writable, 1}, 100, ""); ready && *ready > 0) continue;
    // Ended, or reaped by someone else (SIGCHLD ignored): gone, however it ended.
    std::expected<bool, Error> ended = hasEndedUnreaped(child, WNOHANG, "");
    if (!ended || *ended) break;
  }
  (void)writer.close();
  if (!input.empty()) return false;
  // What is left in the pipe counts only once the program can read no more. A wait that
  // fails is left to `waitFor`, which reports it.
  (void)hasEndedUnreaped(child, 0, "");
  int unread = 0;
  return ::ioctl(reader, FIONREAD, &unread) == 0 && unread == 0;
}

// The file in memory that a program's output is captured into: twice the limit in
// size, all NULs, and sealed at that size before the program exists, so that neither
// the program nor what it leaves running can make it larger, nor change its seals (a
// write beyond fails with EPERM), while a write that crosses the limit still lands and
// shows that there was more. A file rather than a pipe: an application the program
// started may hold it after the program has ended, and a pipe whose reader is gone
// would kill that application with SIGPIPE at its next message. The errno of a
// failure. EFBIG under a file size limit that the file's size would reach: the program
// writing there would be killed by SIGXFSZ.
std::expected<FileDescriptor, int> makeOutputFile() {
  rlimit fileSize{};
  if (::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY &&
      fileSize.rlim_cur <= 2 * kCapturedOutputLimit) {
    return std::unexpected(EFBIG);
  }
  std::expected<FileDescriptor, Error> file = system::memfdCreate("program output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (!file) return std::unexpected(file.error().errorNumber());
  if (auto sized = system::ftruncate(file->get(), static_cast<off_t>(2 * kCapturedOutputLimit), ""); !sized) {
    return std::unexpected(sized.error().errorNumber());
  }
  if (auto sealed = system::fcntl(file->get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL, ""); !sealed) {
    return std::unexpected(sealed.error().errorNumber());
  }
  return std::move(*file);
}

// Reads what `file` holds from `offset` into `buffer`, up to `size` bytes: how many.
std::size_t readAt(int file, char* buffer, std::size_t size, std::size_t offset) {
  std::size_t read = 0;
  while (read < size) {
    std::expected<std::size_t, Error> count =
        system::pread(file, buffer + read, size - read, static_cast<off_t>(offset + read), "");
    if (!count || *count == 0) break;
    read += *count;
  }
  return read;
}

// What the program wrote into `file`, up to the limit: the file held only NULs before,
// so what it wrote ends at its last byte that is not NUL (a NUL that a program prints
// last is not shown). Read by position, never through the offset that the file shares
// with the program and whatever it left running: taking that offset waits for a write
// in progress there, which a writer whose bytes never come (from a mapping of a file
// whose server stopped answering) would hold for ever. Where no page of the file was
// ever written, as for most programs, nothing is read.
CapturedOutput capturedIn(int file) {
  CapturedOutput output;
  struct stat status {};
  if (::fstat(file, &status) == 0 && status.st_blocks == 0) return output;
  output.text.resize(kCapturedOutputLimit);
  output.text.resize(readAt(file, output.text.data(), kCapturedOutputLimit, 0));
  char beyond[4096];
  for (std::size_t offset = kCapturedOutputLimit; offset < 2 * kCapturedOutputLimit && !output.cut;) {
    std::size_t read = readAt(file, beyond, sizeof beyond, offset);
    if (read == 0) break;
    output.cut = std::any_of(beyond, beyond + read, [](char byte) { return byte != '\0'; });
    offset += read;
  }
  if (!output.cut) output.text.resize(output.text.find_last_not_of('\0') + 1);  // npos + 1 is 0.
  return output;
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
    spawned = refused
                  ? ECANCELED
                  : posix_spawnp(&child, arguments[0], setup.actions(), setup.attributes(), arguments.data(), environ);
    // In a group of its own, the group's id is its pid.
    if (spawned == 0 && options.group == ProgramOptions::Group::own) programs.groups.insert(child);
  }
  if (spawned != 0) {
    Error error = Error::fromSystemCall("posix_spawnp", argv[0], spawned);
    return std::unexpected(Error(error.what(), "cannot be started: " + error.why(), spawned));
  }
  return child;
}

// Waits for `child` and lets `endRunningPrograms` forget it before it is reaped, so
// that a kill of it never reaches a later process with its pid: how it ended. A wait
// that fails (the program reaped by someone else) is an error, never an exit status of 0.
std::expected<ProgramEnd, Error> waitFor(pid_t child, const std::string& name, bool inputTaken) {
  std::expected<bool, Error> ended = hasEndedUnreaped(child, 0, name);
  {
    RunningPrograms& programs = running();
    std::lock_guard lock(programs.mutex);
    programs.groups.erase(child);
  }
  if (!ended) return std::unexpected(ended.error());
  std::expected<int, Error> waited = system::waitpid(child, name);
  if (!waited) return std::unexpected(waited.error());
  const int status = *waited;
  if (WIFSIGNALED(status)) {
    return ProgramEnd{.exitStatus = std::nullopt, .signal = WTERMSIG(status), .inputTaken = inputTaken};
  }
  return ProgramEnd{.exitStatus = WEXITSTATUS(status), .signal = 0, .inputTaken = inputTaken};
}

// The file a program's output is captured into when `options` ask for it; none
// otherwise, and none where it cannot be made, the output then going to standard error
// as by default (`uncaptured`), shown as it comes rather than lost or not run at all.
FileDescriptor outputFileFor(const ProgramOptions& options, ProgramOptions& uncaptured) {
  uncaptured = options;
  if (options.output != ProgramOptions::Output::captured) return FileDescriptor();
  std::expected<FileDescriptor, int> made = makeOutputFile();
  if (made) return std::move(*made);
  uncaptured.output = ProgramOptions::Output::standardError;
  return FileDescriptor();
}

}  // namespace

std::string ProgramEnd::description() const {
  if (exitStatus) return "exited with status " + std::to_string(*exitStatus);
  const char* name = ::sigdescr_np(signal);
  return "was ended by signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

std::expected<ProgramEnd, Error> runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramOptions used;
  FileDescriptor outputFile = outputFileFor(options, used);
  std::array<FileDescriptor, 2> input;
  if (used.input) {
    std::expected<std::array<FileDescriptor, 2>, Error> pipe = system::pipe(O_CLOEXEC, argv.at(0));
    if (!pipe) return std::unexpected(pipe.error());
    input = std::move(*pipe);
  }
  std::expected<pid_t, Error> child = spawn(argv, used, input[0].get(), outputFile.get());
  if (!child) return std::unexpected(child.error());
  bool inputTaken = true;
  if (used.input) {
    inputTaken = giveInput(std::move(input[1]), input[0].get(), *child, *used.input);
    (void)input[0].close();
  }
  std::expected<ProgramEnd, Error> end = waitFor(*child, argv[0], inputTaken);
  if (end && outputFile.valid()) end->output = capturedIn(outputFile.get());
  return end;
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
  FileDescriptor outputFile = outputFileFor(options, used);
  std::expected<pid_t, Error> child = spawn(argv, used, -1, outputFile.get());
  if (!child) return std::unexpected(child.error());
  StartedProgram program(*child, argv.at(0));
  program.outputFile_ = std::move(outputFile);
  program.descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, *child, 0));  // Close-on-exec by itself.
  if (program.descriptor_ >= 0) {
    program.isPidfd_ = true;
    return program;
  }
  // Ended and waited for when nothing can wait for it: no pipe, or no thread.
  auto unwaitable = [&](const Error& error) {
    program.kill();
    (void)program.finish();
    return std::unexpected(Error(error.what(), "cannot be waited for: " + error.why(), error.errorNumber()));
  };
  std::expected<std::array<FileDescriptor, 2>, Error> ends = system::pipe(O_CLOEXEC, argv.at(0));
  if (!ends) return unwaitable(ends.error());
  auto waiter = std::make_unique<StartedProgram::Waiter>();
  try {
    waiter->thread = std::thread([waiter = waiter.get(), pid = *child, writeEnd = (*ends)[1].get()] {
      (void)system::waitid(pid, WEXITED | WNOWAIT, "");
      {
        std::lock_guard lock(waiter->mutex);
        waiter->ended = true;
      }
      ::close(writeEnd);
    });
  } catch (const std::system_error& error) {
    return unwaitable(Error::fromSystemCall("pthread_create", argv.at(0), error.code().value()));
  }
  (*ends)[1].release();  // The thread's, which closes it.
  program.descriptor_ = (*ends)[0].release();
  program.waiter_ = std::move(waiter);
  return program;
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      isPidfd_(other.isPidfd_),
      waiter_(std::move(other.waiter_)),
      outputFile_(std::move(other.outputFile_)),
      name_(std::move(other.name_)) {}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this == &other) return *this;
  StartedProgram replaced(std::move(*this));
  pid_ = std::exchange(other.pid_, -1);
  descriptor_ = std::exchange(other.descriptor_, -1);
  isPidfd_ = other.isPidfd_;
  waiter_ = std::move(other.waiter_);
  outputFile_ = std::move(other.outputFile_);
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
  if (end && outputFile_.valid()) end->output = capturedIn(outputFile_.get());
  return end;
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
