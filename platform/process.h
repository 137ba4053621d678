// Running another program: the one way the Linux layer starts a process.
#pragma once

#include <string>
#include <vector>

namespace zarvo {

// Runs `argv[0]` (looked up on PATH) with `argv` as its arguments, directly, with no
// shell between, so nothing in an argument can change what runs. Standard input is
// /dev/null. Waits for it and returns true when it exits with status 0. Any thread.
bool runProgram(const std::vector<std::string>& argv);

}  // namespace zarvo
