// Confining the share command with Landlock: the Linux stand-in for the App Sandbox
// that the extension's entitlements turn on (platform/README.md, "The sandbox").
//
// Once confined, the process may read only what it opened before (open descriptors
// keep working: Landlock checks a path when it is opened) and what the policy names;
// it may make and write regular files in one directory; it may execute nothing; from
// ABI 4 it may neither bind nor connect a TCP socket; from ABI 6 it may signal no
// process and reach no abstract UNIX socket outside its own domain. What must still
// run unconfined (the opener, the workspace, the notification helper) runs in the
// broker (`sandbox/broker.h`), started before.
//
//   SandboxPolicy policy{.writableDirectory = shareDirectory, .readablePaths = {}};
//   std::expected<SandboxStatus, Error> status = enterSandbox(policy, Enforcement::bestEffort);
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

// Whether a process that cannot be confined as asked goes on unconfined.
enum class Enforcement {
  bestEffort,  // Confined as far as the kernel can; not at all without Landlock.
  required,    // Landlock unavailable, or any step of it failing, is an error.
};

// What a confined process is kept from.
enum class Confinement {
  files,                // Reading, writing and making files outside the policy (ABI 1).
  execution,            // Executing any program (ABI 1).
  tcp,                  // Binding or connecting TCP sockets (ABI 4).
  signals,              // Signalling processes outside its domain (ABI 6).
  abstractUnixSockets,  // Connecting to abstract UNIX sockets outside its domain (ABI 6).
};

// "files", "execution", "tcp", "signals", "abstractUnixSockets": the names a report uses.
std::string_view confinementName(Confinement confinement);

// What `enterSandbox` put in force.
struct SandboxStatus {
  int abi = 0;  // The Landlock ABI the ruleset was made for; 0 when none is in force.
  std::vector<Confinement> confined;  // In the order of `Confinement`; empty when none.
  std::string reason;                 // Why none is in force; empty when one is.
};

// The Landlock ABI version the running kernel offers (1 or more), or why it offers
// none: ENOSYS "this kernel has no Landlock"; EOPNOTSUPP "Landlock is built into this
// kernel but was not enabled at boot (it is not in lsm=)"; anything else (EPERM where
// a container's system-call filter forbids it) the system's description. Any thread.
std::expected<int, Error> landlockABI();

// Confines the calling process as `policy` says, with every right the kernel's ABI
// knows handled (rights a newer ABI adds are left out on an older kernel, which
// cannot check them). Sets PR_SET_NO_NEW_PRIVS, which Landlock needs. Irreversible.
//
// Landlock restricts the calling thread and what it starts from then on, never threads
// already running: call it while the process has no other thread, before anything
// starts one (a pool, a signal thread). A process that has others (by the count in
// /proc/self/status) is an error, as is a writable directory or a readable path that
// exists but cannot be opened; neither confines anything.
//
// Without Landlock, or when the kernel refuses a step of it, `bestEffort` gives a
// status with abi 0 and the reason, and `required` gives that reason as an error.
std::expected<SandboxStatus, Error> enterSandbox(const SandboxPolicy& policy, Enforcement enforcement);

}  // namespace zarvo
