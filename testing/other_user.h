// Running a program as another user, for tests of what one user's share may do to
// another's: the suite runs as root in CI, where permission bits stop nobody, so the
// other user is a real one (nobody, uid 65534) that files are given to with chown and
// programs run as with setpriv(1).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zarvo::testing {

// The other user: nobody.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Why programs of the suite's installation cannot be run as the other user here (not
// root, no setpriv, setpriv cannot switch in a container that forbids it, or the
// installed zarvo-share cannot share as that user from where `asOtherUser` runs it);
// none when they can. It runs a share that way, as the tests do. For a skip message.
std::optional<std::string> whyNoOtherUser();

// `argv` as the other user runs it: behind setpriv, with its ids and no groups. Every
// argument naming a file of the suite's installation names it where that user can
// reach it: in place when it can share with the installed zarvo-share there, else in a
// copy of the installation that this test program makes once, in a temporary
// directory open to everyone, and removes when it ends (a build tree below a home of
// mode 0700 is out of that user's reach); the suppressions file that TSAN_OPTIONS names
// in the source tree is then copied there too, and the program runs with TSAN_OPTIONS
// naming that copy.
std::vector<std::string> asOtherUser(std::vector<std::string> argv);

}  // namespace zarvo::testing
