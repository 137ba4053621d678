// Landlock's system-call interface up to ABI 10, as far as this code uses it: the
// constants and argument structures of the kernel's UAPI header <linux/landlock.h>, with
// the kernel's values (Documentation/userspace-api/landlock.rst names each).
//
// Debian 12's copy of that header knows ABI 1 and 2 only: its ruleset attribute lacks
// `handled_access_net` and `scoped`, which the kernel reads when the size passed says
// they are there. So the whole interface is written out here, in a namespace of its own,
// and that header is not included (its macros and its shorter struct would clash).
// glibc 2.36 has no wrappers: the calls go through syscall(2) (`sandbox.cpp`).
#pragma once

#include <cstdint>

namespace zarvo::landlock {

// landlock_create_ruleset(2)'s flag: with no attribute, answer the ABI version.
inline constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;

// landlock_add_rule(2)'s rule type for a file hierarchy. (The other, LANDLOCK_RULE_NET_PORT
// with struct landlock_net_port_attr, is never used: no port is allowed.)
inline constexpr int kRulePathBeneath = 1;

// Filesystem rights (handled_access_fs, allowed_access of a path rule).
inline constexpr std::uint64_t kAccessFsExecute = 1ULL << 0;
inline constexpr std::uint64_t kAccessFsWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kAccessFsReadFile = 1ULL << 2;
inline constexpr std::uint64_t kAccessFsReadDir = 1ULL << 3;
inline constexpr std::uint64_t kAccessFsRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t kAccessFsRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t kAccessFsMakeChar = 1ULL << 6;
inline constexpr std::uint64_t kAccessFsMakeDir = 1ULL << 7;
inline constexpr std::uint64_t kAccessFsMakeReg = 1ULL << 8;
inline constexpr std::uint64_t kAccessFsMakeSock = 1ULL << 9;
inline constexpr std::uint64_t kAccessFsMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t kAccessFsMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t kAccessFsMakeSym = 1ULL << 12;
inline constexpr std::uint64_t kAccessFsRefer = 1ULL << 13;     // ABI 2
inline constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14;  // ABI 3
inline constexpr std::uint64_t kAccessFsIoctlDev = 1ULL << 15;  // ABI 5
// Connecting or sending to a pathname UNIX socket (LANDLOCK_ACCESS_FS_RESOLVE_UNIX).
inline constexpr std::uint64_t kAccessFsResolveUnix = 1ULL << 16;  // ABI 9

// Network rights (handled_access_net, allowed_access of a port rule).
inline constexpr std::uint64_t kAccessNetBindTcp = 1ULL << 0;     // ABI 4
inline constexpr std::uint64_t kAccessNetConnectTcp = 1ULL << 1;  // ABI 4
inline constexpr std::uint64_t kAccessNetBindUdp = 1ULL << 2;     // ABI 10
// Connecting a UDP socket, or sending a datagram to an address given with it
// (LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP).
inline constexpr std::uint64_t kAccessNetConnectSendUdp = 1ULL << 3;  // ABI 10

// Scopes (scoped), ABI 6: what the domain may not reach outside itself.
inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// struct landlock_ruleset_attr. A kernel older than a field takes the whole struct as
// long as that field is zero (it refuses a nonzero one with E2BIG): ABI 1-3 read only
// the first, ABI 4-5 the first two.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};

// struct landlock_path_beneath_attr, packed as the kernel declares it.
struct [[gnu::packed]] PathBeneathAttr {
  std::uint64_t allowedAccess;
  std::int32_t parentFd;
};

static_assert(sizeof(RulesetAttr) == 24 && sizeof(PathBeneathAttr) == 12, "the kernel's layouts");

}  // namespace zarvo::landlock
