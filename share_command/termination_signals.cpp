#include "share_command/termination_signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "share_command/program_runner.h"

namespace zarvo {
namespace {

// Set once a signal to stop was taken: from then on the process ends by that signal,
// and nothing else may end it first.
std::atomic<bool> endingBySignal{false};

}  // namespace

void endStartedProgramsOnTerminationSignals() {
  sigset_t taken;
  sigemptyset(&taken);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // Ignored by whoever started the command (nohup, a background job): left so.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&taken, signal);
  }
  if (pthread_sigmask(SIG_BLOCK, &taken, nullptr) != 0) return;
  std::thread([taken] {
    int signal = 0;
    while (sigwait(&taken, &signal) != 0) {
    }
    endingBySignal.store(true);
    std::size_t ended = ProgramRunner::get().endRunning();
    // Written whole with one call, touching nothing the other threads use.
    const char* name = ::sigdescr_np(signal);
    std::string told = "zarvo-share: ended by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")" +
                       (ended > 0 ? "; the opener or the workspace still running was ended, so the link may have "
                                    "been delivered\n"
                                  : "\n");
    (void)!::write(STDERR_FILENO, told.data(), told.size());
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::kill(::getpid(), signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached: the signal, now unblocked with its default action, ends the process.
  }).detach();
}

void waitIfEndingBySignal() {
  if (!endingBySignal.load()) return;
  // The thread that took the signal ends the process; this one waits for it.
  for (;;) ::pause();
}

}  // namespace zarvo
