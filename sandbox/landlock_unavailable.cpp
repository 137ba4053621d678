/*
 * Refuses a contiguous run of system-call numbers with a chosen errno, through a short BPF program
 * loaded as a seccomp filter; the assertion on the numbering lets one range test cover the three
 * calls.
 */
#include "sandbox/landlock_unavailable.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace zarvo::testing {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the architecture's audit value for the seccomp filter"
#endif

// Landlock's calls are numbered alike on every architecture: create_ruleset,
// add_rule and restrict_self, one after another.
static_assert(SYS_landlock_add_rule == SYS_landlock_create_ruleset + 1 &&
              SYS_landlock_restrict_self == SYS_landlock_create_ruleset + 2);

}  // namespace

// A number in the range passes both comparisons and reaches the failure return; one below jumps
// two instructions, one above jumps one, both to the final allow. A changed instruction count
// means recounting these offsets.
std::expected<void, Error> makeLandlockUnavailable(int errorNumber) {
  // The mask keeps the errno in the low 16 bits, clear of the action above them: 38 gives
  // 0x00050026.
  const std::uint32_t failure = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(errorNumber) & SECCOMP_RET_DATA);
  // Another architecture's calls (a 32-bit program's) pass: their numbers differ.
  auto program = std::to_array<sock_filter>({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, SYS_landlock_create_ruleset, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SYS_landlock_restrict_self, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, failure),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
  sock_fprog filter{.len = static_cast<unsigned short>(program.size()), .filter = program.data()};
  // Comes first, as an unprivileged thread is otherwise refused a filter; it stays set if the next
  // step fails.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(Error::fromErrno("no_new_privs", errno));
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    return std::unexpected(Error::fromErrno("a seccomp filter", errno));
  }
  return {};
}

}  // namespace zarvo::testing
