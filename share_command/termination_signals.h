// What the command does when it is told to stop (Ctrl-C, SIGTERM, a closed terminal's
// SIGHUP): it ends the programs it started (the opener, the workspace's helper and the
// handler it runs), each in a process group of its own that a terminal's signal never
// reaches, so that none delivers the link after the command is gone; then it ends by
// the same signal, as a script expects.
#pragma once

namespace zarvo {

// Call on the main thread before any other thread starts: SIGINT, SIGTERM and SIGHUP are
// blocked in every thread from then on and taken by one thread of their own (programs
// the command starts get an empty signal mask). A signal that the command was started
// with ignored stays ignored.
void endStartedProgramsOnTerminationSignals();

}  // namespace zarvo
