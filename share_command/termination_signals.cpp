#include "share_command/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "platform/main_queue.h"
#include "share_command/ending_output.h"
#include "share_command/program_runner.h"
#include "share_command/share_ending.h"
#include "share_command/standard_streams.h"

namespace zarvo {
namespace {

constexpr std::array kTaken = {SIGINT, SIGTERM, SIGHUP};

// Set up on the main thread before any other thread starts; read-only afterwards.
sigset_t taken;
int signalDescriptor = -1;
// Main thread: set once a signal is being taken, so that another one coming while its
// ending is written waits for that end.
bool takingOne = false;

std::mutex manifestMutex;
std::optional<std::string> manifestOfTheLink;  // Guarded by `manifestMutex`.

// The signal waiting on the descriptor, if any; none without waiting.
int pendingSignal() {
  signalfd_siginfo information{};
  if (takingOne || signalDescriptor < 0 ||
      ::read(signalDescriptor, &information, sizeof information) != sizeof information) {
    return 0;
  }
  return static_cast<int>(information.ssi_signo);
}

// Main thread, between two tasks of the main queue or two steps of the output: ends what
// runs, then writes the signal's ending as every ending is written, without waiting for
// a reader, and so ends the process by `signal`.
[[noreturn]] void take(int signal) {
  takingOne = true;
  Signalled signalled{.signal = signal, .programsEnded = ProgramRunner::get().endRunning() > 0};
  {
    std::lock_guard lock(manifestMutex);
    signalled.manifest = manifestOfTheLink;
  }
  StandardStreams::get().stopWaiting();
  Destination standardErrorOnly;
  (void)writeOut(endingOfSignal(signalled), standardErrorOnly);
  endByTheSignal(signal);  // Not reached: the ending ends by its signal.
}

// Main thread, in the main queue's loop.
void watch() {
  MainQueue::shared().whenReadable(signalDescriptor, [] {
    if (int signal = pendingSignal()) take(signal);
    watch();  // Woken for nothing (another reader took it): watched again.
  });
}

}  // namespace

void takeTerminationSignalsInTheMainQueue() {
  sigemptyset(&taken);
  for (int signal : kTaken) {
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
  StandardStreams::get().wakeWaitsOn(signalDescriptor);
  endIfSignalled();
}

void endIfSignalled() {
  if (int signal = pendingSignal()) take(signal);
}

int terminationSignalDescriptor() { return signalDescriptor; }

void endByTheSignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: the signal, now unblocked with its default action, ends the process.
  ::_exit(128 + signal);
}

}  // namespace zarvo
