#include "sandbox/system_call_filter.h"

#include <errno.h>
#include <linux/fs.h>
#include <linux/ioprio.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/system.h"

namespace zarvo {
namespace {

#if !defined(__x86_64__)
#error "the system-call filter checks x86_64's calls only"
#endif

// By glibc's numbers rather than libseccomp's names: the filter checks this
// architecture only, and libseccomp 2.5.4 knows neither the whole mount API nor
// mount_setattr.
constexpr auto kRefused = std::to_array<int>({
    SYS_execve,        SYS_execveat,        SYS_socket,           SYS_socketpair,  SYS_link,
    SYS_linkat,        SYS_unshare,         SYS_setns,            SYS_mount,       SYS_umount2,
    SYS_pivot_root,    SYS_open_tree,       SYS_move_mount,       SYS_fsopen,      SYS_fsconfig,
    SYS_fsmount,       SYS_fspick,          SYS_mount_setattr,    SYS_bpf,         SYS_perf_event_open,
    SYS_userfaultfd,   SYS_add_key,         SYS_request_key,      SYS_keyctl,      SYS_io_uring_setup,
    SYS_io_uring_enter, SYS_io_uring_register,
    // The machine's own: what root could do to the whole system from inside.
    SYS_init_module,   SYS_finit_module,    SYS_delete_module,    SYS_kexec_load,  SYS_kexec_file_load,
    SYS_reboot,        SYS_swapon,          SYS_swapoff,          SYS_iopl,        SYS_ioperm,
    SYS_settimeofday,  SYS_clock_settime,   SYS_adjtimex,         SYS_clock_adjtime, SYS_sethostname,
    SYS_setdomainname, SYS_acct,            SYS_syslog,           SYS_vhangup,
    // Watching files by path, which Landlock does not check: names and events of files
    // outside the policy (and, as root, the whole system's).
    SYS_fanotify_init, SYS_inotify_add_watch,
});

// A call that may act on the calling process only: refused unless argument `arg` is
// `itself` (0: the caller). Landlock keeps signals and ptrace within its domain but
// not these, with which a process changes another of its user's (the broker, the
// user's shell), or as root any process: its limits, its priority, its CPUs, its
// scheduling. The comparison is on all 64 bits, so that only the exact value passes.
struct OnItselfOnly {
  int call;
  unsigned int arg;
  std::uint64_t itself;
};

constexpr auto kOnItselfOnly = std::to_array<OnItselfOnly>({
    {SYS_prlimit64, 0, 0},
    {SYS_setpriority, 0, PRIO_PROCESS},
    {SYS_setpriority, 1, 0},
    {SYS_ioprio_set, 0, IOPRIO_WHO_PROCESS},
    {SYS_ioprio_set, 1, 0},
    {SYS_sched_setaffinity, 0, 0},
    {SYS_sched_setscheduler, 0, 0},
    {SYS_sched_setparam, 0, 0},
    {SYS_sched_setattr, 0, 0},
});

// The flags that give clone a new namespace. (CLONE_NEWTIME's bit is the exit signal's
// in clone's flags: only clone3 and unshare take it.)
constexpr auto kNewNamespaceFlags = std::to_array<std::uint64_t>({
    CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET,
});

// The terminal's commands for putting input into it, for changing its line discipline
// (which can load a kernel module, and leaves the user's terminal changed) and for
// making it the console; and root's for freezing the file system a descriptor is on
// (every writer on it stops) and thawing it.
constexpr auto kRefusedIoctls = std::to_array<std::uint64_t>({TIOCSTI, TIOCLINUX, TIOCSETD, TIOCCONS, FIFREEZE, FITHAW});

// The ioctl command is an unsigned int to the kernel: only the argument's low 32 bits
// count.
constexpr std::uint64_t kLow32Bits = 0xFFFFFFFFULL;

using Filter = std::unique_ptr<void, decltype(&::seccomp_release)>;

// Argument `arg` of a call, masked with `mask`, equal to `value`.
scmp_arg_cmp maskedEquals(unsigned int arg, std::uint64_t mask, std::uint64_t value) {
  return {.arg = arg, .op = SCMP_CMP_MASKED_EQ, .datum_a = mask, .datum_b = value};
}

Error filterError(const std::string& step, int result) {
  // libseccomp returns the negated errno of what failed.
  return Error::fromSystemCall("libseccomp", "the system-call filter " + step, -result);
}

}  // namespace

std::expected<void, Error> installSystemCallFilter() {
  // Asked first, since libseccomp would say only EINVAL of an action it finds refused: the
  // kernel's own answer (EPERM where a filter in force forbids seccomp, EINVAL or ENOSYS
  // where the kernel has no filters, or none that kill the process).
  std::uint32_t killProcess = SECCOMP_RET_KILL_PROCESS;
  if (auto available =
          system::seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &killProcess, "the system-call filter cannot be installed");
      !available) {
    return std::unexpected(available.error());
  }
  Filter filter(::seccomp_init(SCMP_ACT_ALLOW), &::seccomp_release);
  if (!filter) return std::unexpected(Error("the system-call filter", "cannot be made (libseccomp has no memory)"));
  const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  int result = ::seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  // The kernel's own errno when it refuses the filter, rather than ECANCELED.
  if (result == 0) result = ::seccomp_attr_set(filter.get(), SCMP_FLTATR_API_SYSRAWRC, 1);
  for (int call : kRefused) {
    if (result == 0) result = ::seccomp_rule_add(filter.get(), refuse, call, 0);
  }
  for (std::uint64_t flag : kNewNamespaceFlags) {
    scmp_arg_cmp flags = maskedEquals(0, flag, flag);
    if (result == 0) result = ::seccomp_rule_add_array(filter.get(), refuse, SYS_clone, 1, &flags);
  }
  for (const OnItselfOnly& rule : kOnItselfOnly) {
    scmp_arg_cmp other = {.arg = rule.arg, .op = SCMP_CMP_NE, .datum_a = rule.itself, .datum_b = 0};
    if (result == 0) result = ::seccomp_rule_add_array(filter.get(), refuse, rule.call, 1, &other);
  }
  for (std::uint64_t command : kRefusedIoctls) {
    scmp_arg_cmp request = maskedEquals(1, kLow32Bits, command);
    if (result == 0) result = ::seccomp_rule_add_array(filter.get(), refuse, SYS_ioctl, 1, &request);
  }
  if (result == 0) result = ::seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SYS_clone3, 0);
  if (result != 0) return std::unexpected(filterError("cannot be made", result));
  if (result = ::seccomp_load(filter.get()); result != 0) {
    return std::unexpected(filterError("cannot be installed", result));
  }
  return {};
}

}  // namespace zarvo
