// system-call-filter-compiler OUTPUT: compiles the system-call filter's rules
// (sandbox/system_call_filter.h says what each refuses) with libseccomp into the BPF
// program the sandbox loads, and writes it to OUTPUT as a C header, at build time. A
// share then loads the program as it is: making it with libseccomp at run time cost
// more than the kernel's own loading of it (measured, in forked children: 375 us
// against 155), and libseccomp is no longer loaded into every share. The calls are
// looked up in a binary tree rather than one after another, which also makes the
// kernel's loading faster (it runs the filter for every call number to cache which
// need no look: 80 us against 155). A build tool, never installed.
#include <errno.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/ioprio.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

#if !defined(__x86_64__)
#error "the system-call filter checks x86_64's calls only"
#endif

// By glibc's numbers rather than libseccomp's names: the filter checks this
// architecture only, and libseccomp 2.5.4 knows neither the whole mount API nor
// mount_setattr.
constexpr auto kRefused = std::to_array<int>({
    SYS_execve,
    SYS_execveat,
    SYS_socket,
    SYS_socketpair,
    SYS_link,
    SYS_linkat,
    SYS_unshare,
    SYS_setns,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_open_tree,
    SYS_move_mount,
    SYS_fsopen,
    SYS_fsconfig,
    SYS_fsmount,
    SYS_fspick,
    SYS_mount_setattr,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_add_key,
    SYS_request_key,
    SYS_keyctl,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    // The machine's own: what root could do to the whole system from inside.
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_kexec_load,
    SYS_kexec_file_load,
    SYS_reboot,
    SYS_swapon,
    SYS_swapoff,
    SYS_iopl,
    SYS_ioperm,
    SYS_settimeofday,
    SYS_clock_settime,
    SYS_adjtimex,
    SYS_clock_adjtime,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_acct,
    SYS_syslog,
    SYS_vhangup,
    // Watching files by path, which Landlock does not check: names and events of files
    // outside the policy (and, as root, the whole system's).
    SYS_fanotify_init,
    SYS_inotify_add_watch,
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
    CLONE_NEWNS,
    CLONE_NEWCGROUP,
    CLONE_NEWUTS,
    CLONE_NEWIPC,
    CLONE_NEWUSER,
    CLONE_NEWPID,
    CLONE_NEWNET,
});

// The terminal's commands for putting input into it, for changing its line discipline
// (which can load a kernel module, and leaves the user's terminal changed) and for
// making it the console; and root's for freezing the file system a descriptor is on
// (every writer on it stops) and thawing it.
constexpr auto kRefusedIoctls =
    std::to_array<std::uint64_t>({TIOCSTI, TIOCLINUX, TIOCSETD, TIOCCONS, FIFREEZE, FITHAW});

// The ioctl command is an unsigned int to the kernel: only the argument's low 32 bits
// count.
constexpr std::uint64_t kLow32Bits = 0xFFFFFFFFULL;

using Filter = std::unique_ptr<void, decltype(&::seccomp_release)>;

// Argument `arg` of a call, masked with `mask`, equal to `value`.
scmp_arg_cmp maskedEquals(unsigned int arg, std::uint64_t mask, std::uint64_t value) {
  return {.arg = arg, .op = SCMP_CMP_MASKED_EQ, .datum_a = mask, .datum_b = value};
}

// Every call allowed but those above, which fail with EPERM (clone3 with ENOSYS, so that
// glibc falls back to clone, whose flags the filter can read); a call of another ABI
// kills the process. 0, or libseccomp's negative errno.
int addRules(scmp_filter_ctx filter) {
  const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  int result = ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  // A binary tree of the calls: fewer instructions run for each call, and for each call
  // number the kernel tries when it loads the filter.
  if (result == 0) result = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  for (int call : kRefused) {
    if (result == 0) result = ::seccomp_rule_add(filter, refuse, call, 0);
  }
  for (std::uint64_t flag : kNewNamespaceFlags) {
    scmp_arg_cmp flags = maskedEquals(0, flag, flag);
    if (result == 0) result = ::seccomp_rule_add_array(filter, refuse, SYS_clone, 1, &flags);
  }
  for (const OnItselfOnly& rule : kOnItselfOnly) {
    scmp_arg_cmp other = {.arg = rule.arg, .op = SCMP_CMP_NE, .datum_a = rule.itself, .datum_b = 0};
    if (result == 0) result = ::seccomp_rule_add_array(filter, refuse, rule.call, 1, &other);
  }
  for (std::uint64_t command : kRefusedIoctls) {
    scmp_arg_cmp request = maskedEquals(1, kLow32Bits, command);
    if (result == 0) result = ::seccomp_rule_add_array(filter, refuse, SYS_ioctl, 1, &request);
  }
  if (result == 0) result = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SYS_clone3, 0);
  return result;
}

// The program libseccomp makes of `filter`, through a pipe (libseccomp 2.5 exports to a
// descriptor only); empty when it cannot.
std::vector<sock_filter> exported(scmp_filter_ctx filter) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  int result = ::seccomp_export_bpf(filter, ends[1]);
  ::close(ends[1]);
  std::vector<sock_filter> program;
  sock_filter instruction;
  while (result == 0 && ::read(ends[0], &instruction, sizeof instruction) == sizeof instruction) {
    program.push_back(instruction);
  }
  ::close(ends[0]);
  return program;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: system-call-filter-compiler OUTPUT\n";
    return 2;
  }
  Filter filter(::seccomp_init(SCMP_ACT_ALLOW), &::seccomp_release);
  if (!filter) {
    std::cerr << "system-call-filter-compiler: libseccomp cannot make a filter\n";
    return 1;
  }
  if (int result = addRules(filter.get()); result != 0) {
    std::cerr << "system-call-filter-compiler: the rules cannot be added: " << std::strerror(-result) << "\n";
    return 1;
  }
  std::vector<sock_filter> program = exported(filter.get());
  if (program.empty()) {
    std::cerr << "system-call-filter-compiler: libseccomp made no program\n";
    return 1;
  }
  std::ofstream header(argv[1]);
  header << "// The system-call filter's program, made at build time by system-call-filter-compiler\n"
            "// (sandbox/system_call_filter_compiler.cpp) with libseccomp: not to be edited.\n"
            "#pragma once\n\n#include <linux/filter.h>\n\n"
            "static const struct sock_filter kSystemCallFilterProgram[] = {\n";
  for (const sock_filter& instruction : program) {
    char line[64];
    std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", instruction.code, instruction.jt,
                  instruction.jf, instruction.k);
    header << line;
  }
  header << "};\n";
  header.close();
  if (!header) {
    std::cerr << "system-call-filter-compiler: " << argv[1] << " cannot be written\n";
    return 1;
  }
  return 0;
}
