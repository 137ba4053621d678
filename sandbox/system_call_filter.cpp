#include "sandbox/system_call_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

#include "base/system.h"
// Made at build time from the rules in sandbox/system_call_filter_compiler.cpp.
#include "sandbox/system_call_filter_program.h"

namespace zarvo {

std::expected<void, Error> installSystemCallFilter() {
  // Asked first: the kernel's own answer where it cannot kill a process for a call of
  // another ABI (EPERM where a filter in force forbids seccomp, EINVAL or ENOSYS where
  // the kernel has no filters, or none that kill the process).
  std::uint32_t killProcess = SECCOMP_RET_KILL_PROCESS;
  if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &killProcess) != 0) {
    return std::unexpected(Error::fromErrno("the system-call filter cannot be installed", errno));
  }
  const sock_fprog program{.len = static_cast<unsigned short>(std::size(kSystemCallFilterProgram)),
                           .filter = const_cast<sock_filter*>(kSystemCallFilterProgram)};
  if (std::expected<void, Error> installed = system::installSeccompFilter(program, "the system-call filter");
      !installed) {
    return std::unexpected(Error::fromErrno("the system-call filter cannot be installed", installed.error().errorNumber()));
  }
  return {};
}

}  // namespace zarvo
