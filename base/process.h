// Running another program: the one way the Linux layer starts a process.
//
// A program runs directly, with no shell between, so nothing in an argument can change
// what runs. Unless told otherwise it gets /dev/null as standard input, the process's
// standard error as both standard output and standard error (whatever it prints never
// mixes into what the process itself prints on standard output), and a process group of
// its own, which a terminal's signals to this process never reach, so that the process
// itself decides when it ends (`endRunningPrograms`). It gets no other descriptor, the default disposition of every
// signal and an empty signal mask.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace zarvo {

// How a program's standard input and output are connected, and its process group.
struct ProgramOptions {
  // Written to its standard input through a pipe, which is then closed; none gives it
  // /dev/null. A program that exits without reading it all is no error here, but its
  // end says so (`ProgramEnd::inputTaken`).
  std::optional<std::string_view> input{};
  // Where its standard output goes: this process's standard error, its standard output
  // (for a program whose output is what this process was asked for), or, with its
  // standard error, into memory (`ProgramEnd::output`), for a caller that decides
  // afterwards whether anyone should see it (also with `input`: the output is a file,
  // never full while the input is written).
  enum class Output { standardError, standardOutput, captured };
  Output output = Output::standardError;
  // A process group of its own, whose program `endRunningPrograms` ends; or this
  // process's group, for a program that whoever ends this process's group (a terminal's
  // Ctrl-C, a caller's time-out) must end with it.
  enum class Group { own, inherited };
  Group group = Group::own;
  // Whether it may start after `endRunningPrograms`: not what a share runs, but the
  // process's own last act (a notification of how it ended), which a time-out must not
  // silence.
  enum class Start { untilEnded, alsoAfterEnd };
  Start start = Start::untilEnded;
};

// What a program printed, with `Output::captured`: its standard output and standard
// error in the order written (less a NUL printed last), the first kCapturedOutputLimit
// bytes of it; `cut` says there was more. It is written into a file in memory that
// stops at twice the limit and cannot be reopened by name for writing, so that nothing
// the program leaves running can grow it or keep the caller waiting. Where no such file
// can be made, the output goes to standard error and none is captured.
struct CapturedOutput {
  std::string text;
  bool cut = false;
};
inline constexpr std::size_t kCapturedOutputLimit = 64 * 1024;

// How a program ended.
struct ProgramEnd {
  std::optional<int> exitStatus;  // None when a signal ended it.
  int signal = 0;
  // Whether it read every byte of the input it was given (true when it was given none).
  bool inputTaken = true;
  // What it printed, with `Output::captured`.
  CapturedOutput output{};

  bool succeeded() const { return exitStatus == 0; }
  // "exited with status 3", "was ended by signal 9 (Killed)".
  std::string description() const;
};

// Runs `argv[0]` (looked up on PATH) with `argv` as its arguments, set up as `options`
// says, and waits for it. An error when it cannot be started (not found, not
// executable). Any thread.
std::expected<ProgramEnd, Error> runProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

// The same with the default streams: true when it exits with status 0.
bool runProgram(const std::vector<std::string>& argv);

// A program started and not yet waited for, for a caller that waits for its end in a
// loop of its own (the main queue's, the broker's): `descriptor` becomes readable when
// it has ended, and `finish` then tells how, at once. Waited for (blocking) when it goes
// unfinished. One thread at a time.
class StartedProgram {
 public:
  StartedProgram(StartedProgram&& other) noexcept;
  // Takes `other`'s program, having waited for its own as the destructor does.
  StartedProgram& operator=(StartedProgram&& other) noexcept;
  ~StartedProgram();

  // Readable once the program has ended: its pidfd, or where there is none (a kernel
  // before 5.3, a seccomp profile that forbids pidfd_open) a pipe that a thread waiting
  // for the program closes. Owned by this object.
  int descriptor() const { return descriptor_; }
  // Kills the program itself (SIGKILL), never a later holder of its pid; nothing once
  // it has ended.
  void kill();
  // Waits for the program (at once when it has ended) and tells how it ended. Once.
  std::expected<ProgramEnd, Error> finish();

 private:
  struct Waiter;
  friend std::expected<StartedProgram, Error> startProgram(const std::vector<std::string>&, const ProgramOptions&);
  StartedProgram(pid_t pid, std::string name);

  pid_t pid_;
  int descriptor_ = -1;
  bool isPidfd_ = false;
  std::unique_ptr<Waiter> waiter_;
  FileDescriptor outputFile_;  // With `Output::captured`: where its output goes.
  std::string name_;
};

// Starts `argv[0]` as `runProgram` does (without input; its output captured when
// `options` ask, `finish` then telling it) and returns at once. Any thread.
std::expected<StartedProgram, Error> startProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

// The program that `runProgram` would run for `command`: `command` itself when it holds
// a "/", else the first match on PATH; either way only an executable regular file.
// None when there is no such program.
std::optional<std::filesystem::path> findProgram(const std::string& command);

// Kills every program in a process group of its own that `runProgram` is waiting for,
// for a process that is about to give up on them, and starts none from then on (a
// program that would start in its place, a fallback say, fails at once). Only the
// program itself is ended, never what it launched: an application that an opener
// started for a link belongs to the desktop, and must not die with the opener. Returns
// how many there were. Any thread.
std::size_t endRunningPrograms();

}  // namespace zarvo
