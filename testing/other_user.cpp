#include "testing/other_user.h"

#include <unistd.h>

#include "testing/command_runner.h"

namespace zarvo::testing {

std::optional<std::string> whyNoOtherUser() {
  if (::geteuid() != 0) return "only root can run a program as another user here";
  if (!onPath("setpriv")) return "setpriv (package util-linux) is not installed";
  CommandResult probe = runCommand(asOtherUser({"/bin/sh", "-c", "test \"$(id -u)\" = 65534"}));
  if (probe.exitStatus != 0) return "setpriv cannot switch to user 65534 here: " + probe.standardError;
  return std::nullopt;
}

std::vector<std::string> asOtherUser(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                             "--regid=" + std::to_string(kOtherGroup), "--clear-groups", "--"});
  return argv;
}

}  // namespace zarvo::testing
