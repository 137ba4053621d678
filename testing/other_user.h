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

// Why programs cannot be run as the other user here (not root, no setpriv, or setpriv
// cannot switch, in a container that forbids it); none when they can. For a skip
// message.
std::optional<std::string> whyNoOtherUser();

// `argv` as the other user runs it: behind setpriv, with its ids and no groups.
std::vector<std::string> asOtherUser(std::vector<std::string> argv);

}  // namespace zarvo::testing
