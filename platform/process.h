// Running another program: the one way the Linux layer starts a process.
//
// A program runs directly, with no shell between, so nothing in an argument can change
// what runs. It gets /dev/null as standard input, the process's standard error as both
// standard output and standard error (whatever it prints never mixes into what the
// process itself prints on standard output), no other descriptor, the default
// disposition of every signal and an empty signal mask, and a process group of its own,
// so that `endRunningPrograms` can end it together with whatever it has started.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarvo {

// Runs `argv[0]` (looked up on PATH) with `argv` as its arguments and waits for it.
// True when it exits with status 0. Any thread.
bool runProgram(const std::vector<std::string>& argv);

// Kills the process group of every program that `runProgram` is waiting for, for a
// process that is about to give up on them, and starts none from then on (a program
// that would start in its place, a fallback say, fails at once). Returns how many
// there were. Any thread.
std::size_t endRunningPrograms();

}  // namespace zarvo
