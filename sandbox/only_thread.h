// Whether the process has one thread: what entering the sandbox and starting the
// broker need, since Landlock confines only the calling thread and a fork copies only
// the calling thread (a lock another thread held stays held in the child).
#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace zarvo {

// Nothing when the calling thread is the process's only one, by the count in
// /proc/self/status (also when that cannot be read: /proc not mounted, say; and in a
// ThreadSanitizer build, beside that runtime's own thread). Otherwise
// an error naming `what` ("entering the sandbox"): "needs the process's only thread,
// and it has 3". Any thread.
std::expected<void, Error> checkOnlyThread(const std::string& what);

}  // namespace zarvo
