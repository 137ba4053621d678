// What the command does when it is told to stop (Ctrl-C, SIGTERM, a closed terminal's
// SIGHUP): it ends the programs it started (the opener, the workspace's helper and the
// handler it runs), each in a process group of its own that a terminal's signal never
// reaches, so that none delivers the link after the command is gone; then it writes the
// signal's ending (share_ending.h's `endingOfSignal`) through the one `writeOut` of
// every ending, without waiting for a reader, and ends by the same signal, as a script
// expects, once.
//
// The signals are blocked in every thread and read from a signalfd, always on the main
// thread, so that no thread waits for signals and nothing runs in a signal handler: while
// the share runs, the main queue's loop watches the descriptor and takes a signal between
// two tasks, so nothing of the share is under way when it ends what runs; once only the
// output is left, `writeOut` takes one between two of its steps, and a wait for a reader
// of its output wakes for one (`terminationSignalDescriptor`). Once the ending is written
// and the process leaves with its status, a signal coming after it changes nothing.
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

// Main thread, once the share has ended, as its output begins (`writeOut` runs it): a
// signal taken meanwhile (while the share was ending, outside the loop) ends the process
// now; from then on the output's waits for a reader wake for one.
void takeTerminationSignalsAsTheyCome();

// Main thread, between two steps of the output: a signal that has come ends the process
// now, with its own ending.
void endIfSignalled();

// What has something to read once a signal to stop has come, for a wait to wake on; -1
// when the signals are not taken so.
int terminationSignalDescriptor();

// Any thread: ends the process by `signal`, with its default action.
[[noreturn]] void endByTheSignal(int signal);

}  // namespace zarvo
