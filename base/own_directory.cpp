#include "base/own_directory.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/displayed.h"
#include "base/system.h"

namespace zarvo {
namespace {

struct Resolved {
  std::string path;
  struct stat status;
  bool wayFoundSafe = false;  // Walked before, while a `RememberSafeWays` was alive.
};

// The ways found safe while a `RememberSafeWays` is alive: by the path as given, where it
// resolved to and the directory it led to.
struct SafeWays {
  struct Way {
    std::string resolved;
    dev_t device;
    ino_t inode;
  };
  std::mutex mutex;  // Guards everything below.
  int rememberers = 0;
  std::map<std::string, Way, std::less<>> known;
};

SafeWays& safeWays() {
  static auto* ways = new SafeWays;  // Never destroyed: asked until exit.
  return *ways;
}

// `path` as it was found safe before, when it still leads to the same directory: one
// stat(2). None when nothing is remembered of it.
std::optional<Resolved> remembered(const std::filesystem::path& path) {
  SafeWays& ways = safeWays();
  std::lock_guard lock(ways.mutex);
  if (ways.rememberers == 0) return std::nullopt;
  auto found = ways.known.find(path.native());
  if (found == ways.known.end()) return std::nullopt;
  Resolved result{found->second.resolved, {}, true};
  if (::stat(path.c_str(), &result.status) == 0 && result.status.st_dev == found->second.device &&
      result.status.st_ino == found->second.inode) {
    return result;
  }
  ways.known.erase(found);
  return std::nullopt;
}

void rememberSafe(const std::filesystem::path& path, const Resolved& found) {
  SafeWays& ways = safeWays();
  std::lock_guard lock(ways.mutex);
  if (ways.rememberers == 0) return;
  ways.known.insert_or_assign(path.native(), SafeWays::Way{found.path, found.status.st_dev, found.status.st_ino});
}

std::expected<Resolved, Error> resolve(const std::filesystem::path& path, const std::string& shownAs) {
  if (std::optional<Resolved> known = remembered(path)) return std::move(*known);
  std::expected<std::string, Error> resolved = system::realpath(path.c_str(), shownAs);
  if (!resolved) return std::unexpected(resolved.error());
  std::expected<struct stat, Error> status = system::stat(resolved->c_str(), shownAs);
  if (!status) return std::unexpected(status.error());
  return Resolved{std::move(*resolved), *status, false};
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
      return sentence(subject,
                      "is reached through the link " + displayed(next.native()) + ", which " +
                          neitherThisUserNorRoot(status.st_uid),
                      EPERM);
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

// What the user database says of a directory's group: whether it is its owner's own,
// and when it is the owner's primary group but not their own, why not.
struct GroupVerdict {
  bool isPrivate = false;
  std::string whyNot{};  // Empty when the group is not the owner's primary group at all.
};

// Every user of the database whose primary group is `group`, but `owner`; none when the
// database cannot be listed whole: listing fails, or never names `owner`, whom a lookup
// found (an NSS back end that refuses to enumerate lists nobody, or only some). Not
// thread-safe (the database's one listing): under `isPrivateGroupOf`'s lock.
std::optional<std::vector<uid_t>> othersWithPrimaryGroup(uid_t owner, gid_t group) {
  std::vector<uid_t> others;
  bool ownerListed = false;
  ::setpwent();
  for (;;) {
    errno = 0;
    passwd* user = ::getpwent();
    if (user == nullptr) break;
    if (user->pw_uid == owner) ownerListed = true;
    if (user->pw_uid != owner && user->pw_gid == group) others.push_back(user->pw_uid);
  }
  const int listingError = errno;
  ::endpwent();
  // The end of the list leaves errno 0 or ENOENT.
  if ((listingError != 0 && listingError != ENOENT) || !ownerListed) return std::nullopt;
  return others;
}

// Whether `group` is `owner`'s primary group, names no other member, and is no other
// user's primary group either, as the user database says.
GroupVerdict privateGroupInTheUserDatabase(uid_t owner, gid_t group) {
  std::vector<char> buffer(16 * 1024);
  passwd user{};
  passwd* foundUser = nullptr;
  if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr ||
      user.pw_gid != group) {
    return {};
  }
  const std::string name = user.pw_name;
  const std::string itsGroup =
      ": its group " + std::to_string(group) + " is user " + std::to_string(owner) + "'s primary group, but ";
  struct group members {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(group, &members, buffer.data(), buffer.size(), &foundGroup) != 0 || foundGroup == nullptr) {
    return {false, itsGroup + "the group database does not name it"};
  }
  for (char** member = members.gr_mem; *member != nullptr; ++member) {
    if (name != *member) return {false, itsGroup + "it names another member too (" + displayed(*member) + ")"};
  }
  std::optional<std::vector<uid_t>> others = othersWithPrimaryGroup(owner, group);
  if (!others) {
    return {false, itsGroup +
                       "the user database cannot be listed whole, so no other user is known not to have "
                       "it as theirs"};
  }
  if (!others->empty()) return {false, itsGroup + "user " + std::to_string(others->front()) + "'s too"};
  return {true};
}

// Whether `group` is `owner`'s own, as a user private group is (Debian's default, where
// a home may be 0775): the owner's primary group, naming no other member, and no other
// user's primary group, so that group write lets nobody else in. A group too large to
// read is no such group. Asked of the user database once per owner and group: a
// sandboxed process may no longer read it, and asks what it was told before it was
// confined.
const GroupVerdict& isPrivateGroupOf(uid_t owner, gid_t group) {
  static std::mutex mutex;
  static auto* known = new std::map<std::pair<uid_t, gid_t>, GroupVerdict>;  // Guarded by `mutex`. Never destroyed.
  std::lock_guard lock(mutex);
  auto [found, added] = known->try_emplace({owner, group});
  if (added) found->second = privateGroupInTheUserDatabase(owner, group);
  return found->second;  // Never erased, so it stays where it is.
}

// Whether someone other than the owner may rename or remove what is in the directory of
// `status`: group (unless it is the owner's own) or others may write it, and it is not
// sticky. Why the group is not the owner's own where that is the reason ("" else).
std::optional<std::string> whyOthersMayRenameIn(const struct stat& status) {
  // Sticky: nobody else may rename in it, whatever its group, so the user database is not asked.
  if ((status.st_mode & S_ISVTX) != 0) return std::nullopt;
  const bool groupWrites = (status.st_mode & S_IWGRP) != 0;
  const GroupVerdict* group = groupWrites ? &isPrivateGroupOf(status.st_uid, status.st_gid) : nullptr;
  const bool othersWrite = (status.st_mode & S_IWOTH) != 0 || (group && !group->isPrivate);
  if (!othersWrite) return std::nullopt;
  // Why a group that might be the owner's own is not, unless others may write anyway.
  return (status.st_mode & S_IWOTH) == 0 && group ? group->whyNot : "";
}

// The first directory above `resolved` (a path without links) through which someone
// other than this user and root could put another directory in its place: one that
// they own, or one that they may write and that is not sticky. An error about
// `subject` for it; none when every one is safe.
std::optional<Error> unsafeDirectoryAbove(const std::string& resolved, const std::string& subject) {
  std::filesystem::path above = std::filesystem::path(resolved);
  do {
    above = above.parent_path();
    std::expected<struct stat, Error> looked = system::stat(above.c_str(), subject);
    if (!looked) return looked.error();
    const struct stat& status = *looked;
    const std::string lies = "lies in " + displayed(above.native()) + ", which ";
    if (!trustedOwner(status.st_uid)) return sentence(subject, lies + neitherThisUserNorRoot(status.st_uid), EPERM);
    if (std::optional<std::string> why = whyOthersMayRenameIn(status)) {
      return sentence(
          subject,
          lies + "group or others can write (mode " + octal(status.st_mode) + ") and which is not sticky" + *why,
          EPERM);
    }
  } while (above != above.root_path());
  return std::nullopt;
}

// What stands between this user and a directory at `path`, resolved as `found`, that
// the checks of the directory itself do not see: a link on the way, a directory above.
std::optional<Error> unsafeWayTo(const std::filesystem::path& path, const Resolved& found, const std::string& subject) {
  if (found.wayFoundSafe) return std::nullopt;
  if (std::optional<Error> link = foreignLinkOnTheWay(path, subject)) return link;
  if (std::optional<Error> above = unsafeDirectoryAbove(found.path, subject)) return above;
  rememberSafe(path, found);
  return std::nullopt;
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
    return std::unexpected(sentence(
        shownAs + leads, "can be written by group or others (mode " + octal(found->status.st_mode) + ")", EPERM));
  }
  if (std::optional<Error> unsafe = unsafeWayTo(path, *found, shownAs + leads)) return std::unexpected(*unsafe);
  return std::move(found->path);
}

RememberSafeWays::RememberSafeWays() {
  SafeWays& ways = safeWays();
  std::lock_guard lock(ways.mutex);
  ++ways.rememberers;
}

RememberSafeWays::~RememberSafeWays() {
  SafeWays& ways = safeWays();
  std::lock_guard lock(ways.mutex);
  if (--ways.rememberers == 0) ways.known.clear();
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
  // What is made there would be someone else's to move aside, and refused at once.
  if (std::optional<std::string> why = whyOthersMayRenameIn(found->status)) {
    return std::unexpected(sentence(shownAs + leads,
                                    "can be written by group or others (mode " + octal(found->status.st_mode) +
                                        ") and is not sticky, so nothing is made in it" + *why,
                                    EPERM));
  }
  if (std::optional<Error> unsafe = unsafeWayTo(parent, *found, shownAs + leads)) return std::unexpected(*unsafe);
  return {};
}

}  // namespace zarvo
