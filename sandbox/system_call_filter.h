// The sandbox's second layer: a seccomp filter (its rules compiled by libseccomp at build
// time, sandbox/system_call_filter_compiler.cpp, into the program loaded here) that refuses the
// system calls a confined share never needs, the way Chromium's and Flatpak's filters
// sit beside their filesystem layer. Landlock decides which files and peers the process
// reaches; the filter keeps out what Landlock does not look at: running a program from
// memory (memfd_create, then execveat), typing into the terminal (TIOCSTI), a second
// name for a file in the writable directory (link), new sockets of any kind, namespaces,
// mounts, the machine's settings and the kernel's other interfaces (which root's
// capabilities would otherwise open), watching files by path, and changing another
// process of the user's (the broker, the user's shell) in the ways Landlock does not
// scope.
//
// Every call is allowed but these, which fail with EPERM:
//   - execve, execveat: running anything, from a file or from a descriptor;
//   - socket, socketpair: every socket the process holds was made before (the broker's);
//   - link, linkat: a second name for a file (a manifest received twice);
//   - unshare, setns, clone with any CLONE_NEW* flag; mount, umount2, pivot_root and the
//     mount API (open_tree, move_mount, fsopen, fsconfig, fsmount, fspick,
//     mount_setattr);
//   - bpf, perf_event_open, userfaultfd, the keyring's add_key, request_key and keyctl,
//     and io_uring's setup, enter and register (io_uring makes sockets and links without
//     the calls above);
//   - the kernel's and the machine's own: init_module, finit_module, delete_module,
//     kexec_load, kexec_file_load, reboot, swapon, swapoff, iopl, ioperm, settimeofday,
//     clock_settime, adjtimex, clock_adjtime, sethostname, setdomainname, acct, syslog
//     (the kernel log) and vhangup;
//   - fanotify_init and inotify_add_watch: watching files by path, which Landlock does
//     not check (events and names of files it may not read);
//   - prlimit64, sched_setaffinity, sched_setscheduler, sched_setparam and sched_setattr
//     naming a process other than 0 (the caller), setpriority and ioprio_set other than
//     for the calling process (which PRIO_PROCESS or IOPRIO_WHO_PROCESS, who 0), each
//     compared on all 64 bits: changing another process's limits or scheduling;
//   - ioctl with TIOCSTI or TIOCLINUX (input), TIOCSETD (the line discipline),
//     TIOCCONS (the console), FIFREEZE or FITHAW (freezing a file system), compared on
//     the command's low 32 bits, which are all the kernel reads (setting the high bits
//     does not get past it).
// clone3 fails with ENOSYS, so that glibc's pthread_create falls back to clone, whose
// flags the filter can read (clone3 passes them in memory). ptrace and process_vm_* stay
// allowed: Landlock already refuses them across its domain, as root too, and
// LeakSanitizer stops the process's threads with ptrace from a thread of its own.
// open_by_handle_at stays with Landlock too, which checks the file it opens by where it
// is (root's handle of a file outside the policy is refused all the same), and mknod
// with Landlock, which grants no special file anywhere.
//
// The filter checks x86_64's calls; a call of another ABI (i386's int 0x80, x32's numbers)
// kills the process, so that no call gets past it under another number.
#pragma once

#include <expected>

#include "base/error.h"

namespace zarvo {

// Installs the filter on the calling thread and what it starts from then on, for good;
// sets PR_SET_NO_NEW_PRIVS, which an unprivileged filter needs. Call it while the
// process has no other thread (other threads keep running unfiltered). An error naming
// the filter when the kernel or a filter already in force refuses it (no seccomp, or a
// container's profile that forbids seccomp itself).
std::expected<void, Error> installSystemCallFilter();

}  // namespace zarvo
