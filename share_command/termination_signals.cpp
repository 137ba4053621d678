#include "share_command/termination_signals.h"

#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/displayed.h"
#include "platform/main_queue.h"
#include "share_command/program_runner.h"
#include "share_command/standard_streams.h"

namespace zarvo {
namespace {

constexpr std::array kTaken = {SIGINT, SIGTERM, SIGHUP};

// Set up on the main thread before any signal is taken; read-only afterwards, also by
// the signal handler.
sigset_t taken;
int signalDescriptor = -1;
// The line each signal ends the process with when nothing ran: made in advance, so
// that a handler only writes it.
std::array<std::string, kTaken.size()> endedLines;
// Where those lines go: standard error, written without waiting (a full pipe that
// nobody reads would keep the signal from ending the process), so that a line that
// does not fit is lost.
int endingOutput = STDERR_FILENO;

void tellEnding(std::string_view line) {
  if (::send(endingOutput, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == ENOTSOCK) {
    (void)!::write(endingOutput, line.data(), line.size());
  }
}

std::string endedLine(int signal) {
  const char* name = ::sigdescr_np(signal);
  return "zarvo-share: ended by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

[[noreturn]] void endBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: the signal, now unblocked with its default action, ends the process.
  ::_exit(128 + signal);
}

std::mutex manifestMutex;
std::optional<std::string> manifestOfTheLink;  // Guarded by `manifestMutex`.

// On the main thread: ends what runs, says so and ends the process by `signal`.
[[noreturn]] void endRunningAndEndBy(int signal) {
  std::size_t ended = ProgramRunner::get().endRunning();
  std::string told = endedLine(signal);
  if (ended > 0) {
    told += "; the opener or the workspace still running was ended, so the link may have been delivered";
    std::lock_guard lock(manifestMutex);
    if (manifestOfTheLink) {
      const std::string shown = displayed(*manifestOfTheLink);
      told += ". The manifest stays at " + shown + "; zarvo-receive --consume " + shown +
              " discards it, unless the link was received";
    }
  }
  told += "\n";
  tellEnding(told);
  endBy(signal);
}

// The signal waiting on the descriptor, if any; none without waiting.
int pendingSignal() {
  signalfd_siginfo information{};
  if (signalDescriptor < 0 || ::read(signalDescriptor, &information, sizeof information) != sizeof information) return 0;
  return static_cast<int>(information.ssi_signo);
}

void watch() {
  MainQueue::shared().whenReadable(signalDescriptor, [] {
    if (int signal = pendingSignal()) endRunningAndEndBy(signal);
    watch();  // Woken for nothing (another reader took it): watched again.
  });
}

extern "C" void sayAndEnd(int signal) {
  for (std::size_t i = 0; i < kTaken.size(); ++i) {
    if (kTaken[i] == signal) tellEnding(endedLines[i]);
  }
  endBy(signal);
}

}  // namespace

void takeTerminationSignalsInTheMainQueue() {
  endingOutput = StandardStreams::get().errorWithoutWaiting();
  sigemptyset(&taken);
  for (std::size_t i = 0; i < kTaken.size(); ++i) {
    int signal = kTaken[i];
    endedLines[i] = endedLine(signal) + "\n";
    struct sigaction current {};
    // Ignored by whoever started the command (nohup, a background job): left so.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&taken, signal);
  }
  if (pthread_sigmask(SIG_BLOCK, &taken, nullptr) != 0) return;
  signalDescriptor = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalDescriptor < 0) {
    // Without a descriptor to read them from, the signals end the process as they come.
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    return;
  }
  watch();
}

void nameManifestAtASignal(std::string path) {
  std::lock_guard lock(manifestMutex);
  manifestOfTheLink = std::move(path);
}

void takeTerminationSignalsAsTheyCome() {
  if (signalDescriptor < 0) return;
  if (int signal = pendingSignal()) endRunningAndEndBy(signal);
  struct sigaction action {};
  action.sa_handler = sayAndEnd;
  sigfillset(&action.sa_mask);
  for (int signal : kTaken) {
    if (sigismember(&taken, signal)) ::sigaction(signal, &action, nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

}  // namespace zarvo
