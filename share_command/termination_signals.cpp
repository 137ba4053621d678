#include "share_command/termination_signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "share_command/program_runner.h"

namespace zarvo {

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

}  // namespace zarvo
