// What the command does when it is told to stop (Ctrl-C, SIGTERM, a closed terminal's
// SIGHUP): it ends the programs it started (the opener, the workspace's helper and the
// handler it runs), each in a process group of its own that a terminal's signal never
// reaches, so that none delivers the link after the command is gone; then it ends by
// the same signal, as a script expects, once.
//
// While the share runs, the signals are blocked and read from a signalfd that the main
// queue's loop watches: the main thread takes a signal between two tasks, so nothing of
// the share is under way when it ends what runs, and no thread waits for signals.
// Once the share has ended and only its output is left to write, a signal is taken
// as it comes.
#pragma once

#include <string>

namespace zarvo {

// Main thread, before any other thread starts (threads inherit the mask): blocks
// SIGINT, SIGTERM and SIGHUP and has the main queue take them while it runs. Programs
// the command starts get an empty signal mask. A signal that the command was started
// with ignored stays ignored.
void takeTerminationSignalsInTheMainQueue();

// The manifest of the link about to be opened: named, with the command that discards
// it, when a signal ends the command while the opener or the workspace still runs with
// that link (the manifest stays: the extension removes no file). Any thread.
void nameManifestAtASignal(std::string path);

// Main thread, once the share has ended and before its output is written: a signal
// taken meanwhile (while the share was ending, outside the loop) ends the process now;
// from then on one ends it as it arrives, with the same message.
void takeTerminationSignalsAsTheyCome();

}  // namespace zarvo
