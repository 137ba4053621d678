#include "sandbox/system_call_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "base/system.h"
// Made at build time from the rules in sandbox/system_call_filter_compiler.cpp.
#include "sandbox/system_call_filter_program.h"

namespace zarvo {

std::expected<void, Error> installSystemCallFilter() {
  const std::string what = "the system-call filter cannot be installed";
  // Asked first: the kernel's own answer where it cannot kill a process for a call of
  // another ABI (EPERM where a filter in force forbids seccomp, EINVAL or ENOSYS where
  // the kernel has no filters, or none that kill the process).
  std::uint32_t killProcess = SECCOMP_RET_KILL_PROCESS;
  if (auto available = system::seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &killProcess, what); !available) {
    return available;
  }
  sock_fprog program{.len = static_cast<unsigned short>(std::size(kSystemCallFilterProgram)),
                     .filter = const_cast<sock_filter*>(kSystemCallFilterProgram)};
  if (auto noNewPrivileges = system::setNoNewPrivileges(what); !noNewPrivileges) return noNewPrivileges;
  return system::seccomp(SECCOMP_SET_MODE_FILTER, 0, &program, what);
}

}  // namespace zarvo
