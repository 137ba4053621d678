// Confining the share command: the Linux stand-in for the App Sandbox that the
// extension's entitlements turn on (platform/README.md, "The sandbox"), in two layers.
//
// Landlock (Linux 5.13 on; each right from the kernel that brought it, see
// `Confinement`) decides what the process reaches by path and which peers it reaches:
// it may read only what it opened before (open descriptors keep working: Landlock checks
// a path when it is opened) and what the policy names; it may make and write regular
// files in one directory, and never remove, rename or make anything else there. Then the
// system-call filter (`sandbox/system_call_filter.h`) refuses what Landlock does not
// look at: running any program (from memory too), new sockets, hard links, namespaces,
// mounts, typing into or reconfiguring the terminal, the machine's settings and the
// kernel's own interfaces, watching files, changing other processes. What must still run unconfined (the opener, the
// workspace, the notification helper) runs in the broker (`sandbox/broker.h`), started
// before.
//
//   SandboxPolicy policy{.writableDirectory = shareDirectory, .readablePaths = {}};
//   std::expected<SandboxStatus, Error> status = confineProcess(policy, Enforcement::bestEffort);
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo {

// What the confined process may still reach by path.
struct SandboxPolicy {
  // A flat directory of regular files: the process may list it, make regular files in
  // it and read, write and truncate them; never remove, rename, link or execute, nor
  // make directories, links or special files there. None: it may write nowhere.
  std::optional<std::filesystem::path> writableDirectory;
  // Files or directories (all beneath) it may read, and nothing else. A path that does
  // not exist is left out: there is nothing to read there. Each caller says at the call
  // why it needs each one.
  std::vector<std::filesystem::path> readablePaths;
};

// Whether a process that cannot be confined as asked goes on with what it could have.
enum class Enforcement {
  bestEffort,  // Each layer as far as the kernel offers it; none without either.
  required,    // A layer unavailable, or any step of one failing, is an error.
};

// What a confined process is kept from, and which layer keeps it (Landlock's ABI and
// the Linux release that brought it; "the filter" is the system-call filter, which every
// kernel with seccomp filters has). Each is claimed only when a layer that keeps it is in
// force.
enum class Confinement {
  files,                // Reading, writing, making or removing files outside the policy:
                        // Landlock ABI 1 (5.13); truncating from ABI 3 (6.2); device
                        // ioctls from ABI 5 (6.10).
  execution,            // Running any program, from a file or from memory: the filter.
  tcp,                  // Binding or connecting TCP sockets: Landlock ABI 4 (6.7), or
                        // the filter (no new socket).
  signals,              // Signalling processes outside its domain: Landlock ABI 6 (6.12).
  abstractUnixSockets,  // Connecting to abstract UNIX sockets outside its domain:
                        // Landlock ABI 6 (6.12), or the filter.
  udp,                  // Binding, connecting or sending UDP: Landlock ABI 10, or the
                        // filter.
  pathnameUnixSockets,  // Connecting or sending to UNIX sockets by path: Landlock ABI 9,
                        // or the filter.
  hardLinks,            // Giving a file a second name: the filter.
  namespaces,           // Entering or making namespaces: the filter.
  mounts,               // Mounting anything: the filter.
  terminalInput,        // Typing into a terminal (TIOCSTI, TIOCLINUX): the filter.
  terminalControl,      // Changing a terminal's line discipline (TIOCSETD), making it the
                        // console (TIOCCONS), hanging it up (vhangup): the filter.
  kernelInterfaces,     // bpf, perf events, userfaultfd, keyrings, io_uring, kernel
                        // modules, kexec, I/O ports, the kernel log: the filter.
  machineSettings,      // Rebooting, swap, the clocks, the host and domain names,
                        // process accounting, freezing a file system: the filter.
  fileWatching,         // Watching files by path (inotify's watches, fanotify): the
                        // filter.
  otherProcesses,       // Changing another process's resource limits, priorities, CPUs
                        // or scheduling: the filter (Landlock keeps ptrace within its
                        // domain from ABI 1, signals from ABI 6).
};

// "files", "execution", "tcp", "signals", "abstractUnixSockets", "udp",
// "pathnameUnixSockets", "hardLinks", "namespaces", "mounts", "terminalInput",
// "terminalControl", "kernelInterfaces", "machineSettings", "fileWatching",
// "otherProcesses": the names a report uses.
std::string_view confinementName(Confinement confinement);

// What `confineProcess` put in force.
struct SandboxStatus {
  int abi = 0;                        // The kernel's Landlock ABI when a ruleset is in force; else 0.
  std::vector<Confinement> confined;  // In the order of `Confinement`; empty when none.
  std::string reason;                 // Why a layer is not in force (each, joined by "; "); empty when both are.
  // The Landlock rights the ruleset handles, by the kernel's names ("fs.execute",
  // "net.bind_tcp", "scope.signal"): every right named here that this kernel knows.
  std::vector<std::string_view> handled = {};
  bool systemCallFilter = false;  // Whether the system-call filter is in force.
};

// The Landlock ABI version the running kernel offers (1 or more), or why it offers
// none: ENOSYS "this kernel has no Landlock"; EOPNOTSUPP "Landlock is built into this
// kernel but was not enabled at boot (it is not in lsm=)"; anything else (EPERM where
// a container's system-call filter forbids it) the system's description. Any thread.
std::expected<int, Error> landlockABI();

// The kernel's layer of the sandbox: confines the calling process as `policy` says,
// first with Landlock, handling every right that this code names and the kernel knows
// (those of its ABI version as Landlock promises them, each newer one asked of the
// kernel alone: an older kernel cannot check a newer right), then
// with the system-call filter. Sets PR_SET_NO_NEW_PRIVS,
// which both need. Irreversible.
//
// Both layers restrict the calling thread and what it starts from then on, never threads
// already running: call it while the process has no other thread, before anything
// starts one (a pool, a signal thread). A process that has others (by the count in
// /proc/self/status) is an error, as is a writable directory or a readable path that
// exists but cannot be opened; neither confines anything.
//
// Where the kernel offers a layer not, or refuses a step of it, `bestEffort` goes on
// with the other and gives the reason in the status (abi 0 without Landlock,
// `systemCallFilter` false without the filter), and `required` gives that reason as an
// error.
std::expected<SandboxStatus, Error> confineProcess(const SandboxPolicy& policy, Enforcement enforcement);

}  // namespace zarvo
