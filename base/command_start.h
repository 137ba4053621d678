// The start of a command: one routine for both zarvo-share and zarvo-receive, so that
// whatever state a caller leaves them in (closed descriptors, ignored signals), they
// start alike.
//
// A closed standard descriptor is filled with /dev/null, so that no file the command
// opens later takes its number (and is then read as standard input, or written as
// standard output, and handed to every program the command starts); the command learns
// which were closed. SIGPIPE and SIGXFSZ are ignored, so that a reader that went away
// or a file-size limit is an error from the write, which the command reports, never a
// death by signal. SIGCHLD gets its default back: inherited as ignored, it would have
// the kernel reap every program the command starts, so that waiting for one could never
// tell how it ended. Programs the command starts get every default disposition back
// (process.h). A variable of the XDG base directory rules that is empty or relative is
// unset (a list keeps its absolute directories), as the rules say to ignore it: every
// program the command starts then acts on the directories the command acts on. The
// descriptors past 2 that the command was started with are noted, so that a command
// that confines itself can close them first (a `7>>elsewhere` of its caller's would
// otherwise be a way out of the sandbox).
#pragma once

#include <vector>

namespace zarvo {

struct CommandStart {
  bool standardInputClosed = false;
  bool standardOutputClosed = false;
  std::vector<int> inheritedDescriptors;  // Past 2, ascending.
};

// Call first thing in `main`, before any thread starts or any file is opened.
CommandStart startCommand();

}  // namespace zarvo
