#include "base/own_directory.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/displayed.h"

namespace zarvo {
namespace {

struct Resolved {
  std::string path;
  struct stat status;
};

std::expected<Resolved, Error> resolve(const std::filesystem::path& path, const std::string& shownAs) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(Error::fromErrno(shownAs, errno));
  Resolved result{resolved.get(), {}};
  if (::stat(result.path.c_str(), &result.status) != 0) return std::unexpected(Error::fromErrno(shownAs, errno));
  return result;
}

// " (which is /real/place)" when resolving led elsewhere than `path` says.
std::string whereItLeads(const std::filesystem::path& path, const std::string& resolved) {
  return path.lexically_normal() == std::filesystem::path(resolved) ? "" : " (which is " + displayed(resolved) + ")";
}

std::string notThisUsers(uid_t owner) {
  return "belongs to user " + std::to_string(owner) + ", not to this user (user " + std::to_string(::geteuid()) + ")";
}

// An error that reads as one sentence about the directory ("the share directory /x
// belongs to user 1000, ..."), rather than "what: why".
Error sentence(const std::string& subject, const std::string& predicate, int errorNumber) {
  return Error("", subject + " " + predicate, errorNumber);
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether `owner` may own what leads to a directory of this user's: this user, or root.
bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string neitherThisUserNorRoot(uid_t owner) {
  return "belongs to user " + std::to_string(owner) + ", neither this user (user " + std::to_string(::geteuid()) +
         ") nor root";
}

// The first symbolic link on the way to `path` that someone other than this user and
// root owns, each step taken as the kernel takes it, into every link's target and the
// links found there: whoever owns a link decides where the path leads, into a directory
// of this user's own (root's, say) that the user never meant. An error about `subject`
// for it; none when there is none, or where the way ends (not there, a loop: told by
// the resolving itself).
std::optional<Error> foreignLinkOnTheWay(const std::filesystem::path& path, const std::string& subject) {
  constexpr int kMostLinks = 40;  // As the kernel follows at most.
  std::filesystem::path reached = path.is_absolute() ? path.root_path() : std::filesystem::current_path();
  const std::filesystem::path steps = path.relative_path();
  std::deque<std::filesystem::path> ahead(steps.begin(), steps.end());
  for (int links = 0; !ahead.empty();) {
    const std::filesystem::path step = std::move(ahead.front());
    ahead.pop_front();
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      reached = reached.parent_path();
      continue;
    }
    const std::filesystem::path next = reached / step;
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISLNK(status.st_mode)) {
      reached = next;
      continue;
    }
    if (!trustedOwner(status.st_uid)) {
      return sentence(subject, "is reached through the link " + displayed(next.native()) + ", which " +
                                   neitherThisUserNorRoot(status.st_uid), EPERM);
    }
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(next, error);
    if (error || ++links > kMostLinks) return std::nullopt;
    if (target.is_absolute()) reached = target.root_path();
    const std::filesystem::path targetSteps = target.relative_path();
    ahead.insert(ahead.begin(), targetSteps.begin(), targetSteps.end());
  }
  return std::nullopt;
}

// What the user database says: whether `group` is `owner`'s primary group and names no
// other member.
bool privateGroupInTheUserDatabase(uid_t owner, gid_t group) {
  std::vector<char> buffer(16 * 1024);
  passwd user{};
  passwd* foundUser = nullptr;
  if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr ||
      user.pw_gid != group) {
    return false;
  }
  const std::string name = user.pw_name;
  struct group members {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(group, &members, buffer.data(), buffer.size(), &foundGroup) != 0 || foundGroup == nullptr) {
    return false;
  }
  for (char** member = members.gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// Whether `group` is `owner`'s own, as a user private group is (Debian's default, where
// a home may be 0775): the owner's primary group, naming no other member, so that group
// write lets nobody else in. A group too large to read is no such group. Asked of the
// user database once per owner and group: a sandboxed process may no longer read it,
// and asks what it was told before it was confined.
bool isPrivateGroupOf(uid_t owner, gid_t group) {
  static std::mutex mutex;
  static auto* known = new std::map<std::pair<uid_t, gid_t>, bool>;  // Guarded by `mutex`. Never destroyed.
  std::lock_guard lock(mutex);
  auto [found, added] = known->try_emplace({owner, group}, false);
  if (added) found->second = privateGroupInTheUserDatabase(owner, group);
  return found->second;
}

// The first directory above `resolved` (a path without links) through which someone
// other than this user and root could put another directory in its place: one that
// they own, or one that they may write and that is not sticky. An error about
// `subject` for it; none when every one is safe.
std::optional<Error> unsafeDirectoryAbove(const std::string& resolved, const std::string& subject) {
  std::filesystem::path above = std::filesystem::path(resolved);
  do {
    above = above.parent_path();
    struct stat status {};
    if (::stat(above.c_str(), &status) != 0) return Error::fromErrno(subject, errno);
    const std::string lies = "lies in " + displayed(above.native()) + ", which ";
    if (!trustedOwner(status.st_uid)) return sentence(subject, lies + neitherThisUserNorRoot(status.st_uid), EPERM);
    const bool othersWrite = (status.st_mode & S_IWOTH) != 0 ||
                             ((status.st_mode & S_IWGRP) != 0 && !isPrivateGroupOf(status.st_uid, status.st_gid));
    if (othersWrite && (status.st_mode & S_ISVTX) == 0) {
      return sentence(subject,
                      lies + "group or others can write (mode " + octal(status.st_mode) + ") and which is not sticky",
                      EPERM);
    }
  } while (above != above.root_path());
  return std::nullopt;
}

// What stands between this user and a directory at `path`, resolved as `found`, that
// the checks of the directory itself do not see: a link on the way, a directory above.
std::optional<Error> unsafeWayTo(const std::filesystem::path& path, const Resolved& found, const std::string& subject) {
  if (std::optional<Error> link = foreignLinkOnTheWay(path, subject)) return link;
  return unsafeDirectoryAbove(found.path, subject);
}

}  // namespace

std::expected<std::string, Error> resolveOwnDirectory(const std::filesystem::path& path, const std::string& shownAs) {
  std::expected<Resolved, Error> found = resolve(path, shownAs);
  if (!found) return std::unexpected(found.error());
  const std::string leads = whereItLeads(path, found->path);
  if (!S_ISDIR(found->status.st_mode)) return std::unexpected(sentence(shownAs + leads, "is not a directory", ENOTDIR));
  if (found->status.st_uid != ::geteuid()) {
    return std::unexpected(sentence(shownAs + leads, notThisUsers(found->status.st_uid), EPERM));
  }
  if ((found->status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(
        sentence(shownAs + leads, "can be written by group or others (mode " + octal(found->status.st_mode) + ")", EPERM));
  }
  if (std::optional<Error> unsafe = unsafeWayTo(path, *found, shownAs + leads)) return std::unexpected(*unsafe);
  return std::move(found->path);
}

bool isOwnDirectory(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<void, Error> checkMayMakeDirectoryIn(const std::filesystem::path& parent, const std::string& shownAs) {
  std::expected<Resolved, Error> found = resolve(parent, shownAs);
  if (!found) return std::unexpected(found.error());
  const std::string leads = whereItLeads(parent, found->path);
  if (!S_ISDIR(found->status.st_mode)) return std::unexpected(sentence(shownAs + leads, "is not a directory", ENOTDIR));
  // Sticky, nobody but its owner may rename or remove what the user makes in it: root's
  // (/tmp) keeps it the user's, another user's does not.
  bool sticky = (found->status.st_mode & S_ISVTX) != 0;
  if (found->status.st_uid != ::geteuid() && !(sticky && trustedOwner(found->status.st_uid))) {
    return std::unexpected(
        sentence(shownAs + leads, notThisUsers(found->status.st_uid) + ", so nothing is made in it", EPERM));
  }
  if (std::optional<Error> unsafe = unsafeWayTo(parent, *found, shownAs + leads)) return std::unexpected(*unsafe);
  return {};
}

}  // namespace zarvo
