#include "base/own_directory.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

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
  bool sticky = (found->status.st_mode & S_ISVTX) != 0;
  if (found->status.st_uid != ::geteuid() && !sticky) {
    return std::unexpected(
        sentence(shownAs + leads, notThisUsers(found->status.st_uid) + ", so nothing is made in it", EPERM));
  }
  return {};
}

}  // namespace zarvo
