// landlock-unavailable ERRNO PROGRAM [ARGUMENT...]: runs PROGRAM with Landlock's system
// calls failing with ERRNO (ENOSYS, EOPNOTSUPP or EPERM), so that a test of a command
// sees what the command does on a kernel without Landlock. Built a second time as
// seccomp-unavailable (ZARVO_SECCOMP_UNAVAILABLE), which fails seccomp itself instead,
// as a container's profile that forbids filters does. Test programs, never installed.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <string_view>
#include <utility>

#include "testing/failing_system_calls.h"

namespace {

constexpr auto kErrorNumbers = std::to_array<std::pair<std::string_view, int>>({
    {"ENOSYS", ENOSYS},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"EPERM", EPERM},
    {"EINVAL", EINVAL},
});

#if defined(ZARVO_SECCOMP_UNAVAILABLE)
constexpr const char* kProgram = "seccomp-unavailable";
constexpr auto makeUnavailable = zarvo::testing::makeSeccompUnavailable;
#else
constexpr const char* kProgram = "landlock-unavailable";
constexpr auto makeUnavailable = zarvo::testing::makeLandlockUnavailable;
#endif

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::cerr << "usage: " << kProgram << " ENOSYS|EOPNOTSUPP|EPERM|EINVAL PROGRAM [ARGUMENT...]\n";
    return 2;
  }
  int errorNumber = 0;
  for (const auto& [name, number] : kErrorNumbers) {
    if (name == argv[1]) errorNumber = number;
  }
  if (errorNumber == 0) {
    std::cerr << kProgram << ": unknown errno " << argv[1] << "\n";
    return 2;
  }
  if (std::string why; !makeUnavailable(errorNumber, why)) {
    std::cerr << kProgram << ": " << why << "\n";
    return 125;
  }
  ::execvp(argv[2], argv + 2);
  std::cerr << kProgram << ": " << argv[2] << ": cannot be run\n";
  return 127;
}
