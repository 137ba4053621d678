/*
 * Builds small classic BPF programs and installs them as seccomp filters that answer chosen system
 * calls with an errno instead of running them. Each program starts with the shared prologue, which
 * leaves the call number in the accumulator, and the comparisons appended after it rely on that
 * value. Both builders finish in the same install step, which reports a refusal through its result
 * and a message.
 */
#include "testing/failing_system_calls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zarvo::testing {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the architecture's audit value for the seccomp filter"
#endif

std::uint32_t failureWith(int errorNumber) {
  // The action sits in the high 16 bits and the errno in the low 16, so ENOSYS (38) gives
  // 0x00050026.
  return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(errorNumber) & SECCOMP_RET_DATA);
}

// The arch check and the number's load, with which every program here begins.
std::vector<sock_filter> programStart() {
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
}

bool install(std::vector<sock_filter> program, std::string& why) {
  sock_fprog filter{.len = static_cast<unsigned short>(program.size()), .filter = program.data()};
  // Without CAP_SYS_ADMIN the kernel refuses a filter unless this flag is set first; it stays set
  // even if the next step fails.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = std::string("no_new_privs: ") + ::strerror(errno);
    return false;
  }
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    why = std::string("a seccomp filter: ") + ::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool makeSystemCallsFail(std::span<const long> calls, int errorNumber, std::string& why) {
  std::vector<sock_filter> program = programStart();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Forward to the failure, past the remaining comparisons and the allow.
    auto toFailure = static_cast<std::uint8_t>(calls.size() - i);
    // The offset has eight bits, so at most 255 calls fit.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]), toFailure, 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, failureWith(errorNumber)));
  return install(std::move(program), why);
}

bool makeSeccompUnavailable(int errorNumber, std::string& why) {
  std::vector<sock_filter> program = programStart();
  // Jumps count the instructions skipped: seccomp skips four to reach the final failure return,
  // while a call that is neither skips two to the allow.
  const std::vector<sock_filter> rest = {
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 2),
      // prctl's option, the low word of its first argument (x86_64 is little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, failureWith(errorNumber)),
  };
  program.insert(program.end(), rest.begin(), rest.end());
  return install(std::move(program), why);
}

bool makeLandlockUnavailable(int errorNumber, std::string& why) {
  constexpr long kLandlock[] = {SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self};
  // Three calls get offsets 3, 2 and 1, all landing on the failure return.
  return makeSystemCallsFail(kLandlock, errorNumber, why);
}

}  // namespace zarvo::testing
