#include "sandbox/sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "sandbox/landlock_abi.h"
#include "sandbox/only_thread.h"

namespace zarvo {
namespace {

namespace ll = landlock;

// The filesystem rights of ABI 1; later ABIs add refer (2), truncate (3) and ioctl on
// devices (5).
constexpr std::uint64_t kFileRightsOfFirstABI =
    ll::kAccessFsExecute | ll::kAccessFsWriteFile | ll::kAccessFsReadFile | ll::kAccessFsReadDir |
    ll::kAccessFsRemoveDir | ll::kAccessFsRemoveFile | ll::kAccessFsMakeChar | ll::kAccessFsMakeDir |
    ll::kAccessFsMakeReg | ll::kAccessFsMakeSock | ll::kAccessFsMakeFifo | ll::kAccessFsMakeBlock |
    ll::kAccessFsMakeSym;

// What a share does in its directory: list it, make regular files, and read, write and
// truncate them (a file is created, then written; truncation is how O_TRUNC and
// ftruncate reach it).
constexpr std::uint64_t kWritableDirectoryRights = ll::kAccessFsReadDir | ll::kAccessFsReadFile |
                                                   ll::kAccessFsWriteFile | ll::kAccessFsTruncate |
                                                   ll::kAccessFsMakeReg;
constexpr std::uint64_t kReadableDirectoryRights = ll::kAccessFsReadDir | ll::kAccessFsReadFile;
// A rule on a file may hold only the rights that apply to files.
constexpr std::uint64_t kReadableFileRights = ll::kAccessFsReadFile;

// Every right the kernel's `abi` checks, handled so that only the rules grant it.
ll::RulesetAttr handledRights(int abi) {
  ll::RulesetAttr attr{.handledAccessFs = kFileRightsOfFirstABI, .handledAccessNet = 0, .scoped = 0};
  if (abi >= 2) attr.handledAccessFs |= ll::kAccessFsRefer;
  if (abi >= 3) attr.handledAccessFs |= ll::kAccessFsTruncate;
  if (abi >= 4) attr.handledAccessNet = ll::kAccessNetBindTcp | ll::kAccessNetConnectTcp;
  if (abi >= 5) attr.handledAccessFs |= ll::kAccessFsIoctlDev;
  if (abi >= 6) attr.scoped = ll::kScopeAbstractUnixSocket | ll::kScopeSignal;
  return attr;
}

std::vector<Confinement> confinementsOf(const ll::RulesetAttr& attr) {
  std::vector<Confinement> confined = {Confinement::files, Confinement::execution};
  if (attr.handledAccessNet != 0) confined.push_back(Confinement::tcp);
  if ((attr.scoped & ll::kScopeSignal) != 0) confined.push_back(Confinement::signals);
  if ((attr.scoped & ll::kScopeAbstractUnixSocket) != 0) confined.push_back(Confinement::abstractUnixSockets);
  return confined;
}

// What a step of Landlock that the kernel refused means under `enforcement`.
std::expected<SandboxStatus, Error> notConfined(const Error& why, Enforcement enforcement) {
  if (enforcement == Enforcement::required) return std::unexpected(why);
  return SandboxStatus{.abi = 0, .confined = {}, .reason = why.message()};
}

// `path` opened as a rule's anchor (O_PATH: nothing is read through it, and it needs
// no right to its contents); none when it is not there and `optional`.
enum class Presence { required, optional };
std::expected<std::optional<FileDescriptor>, Error> openAnchor(const std::filesystem::path& path, Presence presence) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) return std::optional<FileDescriptor>(FileDescriptor(fd));
  if (errno == ENOENT && presence == Presence::optional) return std::optional<FileDescriptor>();
  return std::unexpected(Error::fromErrno("the sandbox's path " + displayed(path.string()), errno));
}

// Grants `rights` beneath `anchor` (those the ruleset handles): 0, or the errno.
int addRule(int ruleset, const FileDescriptor& anchor, std::uint64_t rights, const ll::RulesetAttr& handled) {
  ll::PathBeneathAttr rule{.allowedAccess = rights & handled.handledAccessFs, .parentFd = anchor.get()};
  return ::syscall(SYS_landlock_add_rule, ruleset, ll::kRulePathBeneath, &rule, 0) == 0 ? 0 : errno;
}

}  // namespace

std::string_view confinementName(Confinement confinement) {
  switch (confinement) {
    case Confinement::files:
      return "files";
    case Confinement::execution:
      return "execution";
    case Confinement::tcp:
      return "tcp";
    case Confinement::signals:
      return "signals";
    case Confinement::abstractUnixSockets:
      return "abstractUnixSockets";
  }
  return "files";
}

std::expected<int, Error> landlockABI() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, ll::kCreateRulesetVersion);
  if (abi > 0) return static_cast<int>(abi);
  int errorNumber = abi == 0 ? EINVAL : errno;
  switch (errorNumber) {
    case ENOSYS:
      return std::unexpected(Error("", "this kernel has no Landlock", ENOSYS));
    case EOPNOTSUPP:
      return std::unexpected(
          Error("", "Landlock is built into this kernel but was not enabled at boot (it is not in lsm=)", EOPNOTSUPP));
    default:
      return std::unexpected(Error::fromErrno("Landlock cannot be used here", errorNumber));
  }
}

std::expected<SandboxStatus, Error> enterSandbox(const SandboxPolicy& policy, Enforcement enforcement) {
  if (std::expected<void, Error> only = checkOnlyThread("entering the sandbox"); !only) {
    return std::unexpected(only.error());
  }
  std::optional<FileDescriptor> writable;
  struct stat status {};
  if (policy.writableDirectory) {
    std::expected<std::optional<FileDescriptor>, Error> anchor = openAnchor(*policy.writableDirectory, Presence::required);
    if (!anchor) return std::unexpected(anchor.error());
    writable = std::move(*anchor);
    if (::fstat(writable->get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return std::unexpected(Error("the sandbox's writable directory " + displayed(policy.writableDirectory->string()),
                                   "is not a directory", ENOTDIR));
    }
  }
  std::expected<int, Error> abi = landlockABI();
  if (!abi) return notConfined(abi.error(), enforcement);
  const ll::RulesetAttr handled = handledRights(*abi);
  int created = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0));
  if (created < 0) return notConfined(Error::fromErrno("Landlock's ruleset cannot be made", errno), enforcement);
  FileDescriptor ruleset(created);
  if (int error = writable ? addRule(ruleset.get(), *writable, kWritableDirectoryRights, handled) : 0; error != 0) {
    return notConfined(Error::fromErrno("the sandbox's rule for " + displayed(policy.writableDirectory->string()) +
                                            " cannot be added",
                                        error),
                       enforcement);
  }
  // One path at a time, its anchor closed once its rule is in: a share of ten thousand
  // inputs would not fit the process's descriptors at once.
  for (const std::filesystem::path& path : policy.readablePaths) {
    std::expected<std::optional<FileDescriptor>, Error> anchor = openAnchor(path, Presence::optional);
    if (!anchor) return std::unexpected(anchor.error());
    if (!*anchor) continue;
    bool directory = ::fstat((*anchor)->get(), &status) == 0 && S_ISDIR(status.st_mode);
    if (int error = addRule(ruleset.get(), **anchor, directory ? kReadableDirectoryRights : kReadableFileRights, handled);
        error != 0) {
      return notConfined(Error::fromErrno("the sandbox's rule for " + displayed(path.string()) + " cannot be added", error),
                         enforcement);
    }
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return notConfined(Error::fromErrno("the sandbox cannot set no_new_privs", errno), enforcement);
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    return notConfined(Error::fromErrno("Landlock cannot restrict this process", errno), enforcement);
  }
  return SandboxStatus{.abi = *abi, .confined = confinementsOf(handled), .reason = ""};
}

}  // namespace zarvo
