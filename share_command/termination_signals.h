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

// Where the command is about to tell how it ended and leave: when a signal to stop was
// taken meanwhile (its programs ending, say, before the share could), waits for the
// process to end by it, so that it ends as it was told to, once. Any thread.
void waitIfEndingBySignal();

}  // namespace zarvo
