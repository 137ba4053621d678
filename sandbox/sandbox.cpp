#include "sandbox/sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/displayed.h"
#include "base/file_descriptor.h"
#include "base/system.h"
#include "sandbox/landlock_abi.h"
#include "sandbox/only_thread.h"
#include "sandbox/system_call_filter.h"

namespace zarvo {
namespace {

namespace ll = landlock;

// What a share does in its directory: list it, make regular files, and read, write and
// truncate them (a file is created, then written; truncation is how O_TRUNC and
// ftruncate reach it).
constexpr std::uint64_t kWritableDirectoryRights = ll::kAccessFsReadDir | ll::kAccessFsReadFile |
                                                   ll::kAccessFsWriteFile | ll::kAccessFsTruncate |
                                                   ll::kAccessFsMakeReg;
constexpr std::uint64_t kReadableDirectoryRights = ll::kAccessFsReadDir | ll::kAccessFsReadFile;
// A rule on a file may hold only the rights that apply to files.
constexpr std::uint64_t kReadableFileRights = ll::kAccessFsReadFile;

// Every right this code names, by the kernel's name for it, in the field that handles it.
using Field = std::uint64_t ll::RulesetAttr::*;
constexpr Field kFs = &ll::RulesetAttr::handledAccessFs;
constexpr Field kNet = &ll::RulesetAttr::handledAccessNet;
constexpr Field kScoped = &ll::RulesetAttr::scoped;
struct Right {
  Field field;
  std::uint64_t bit;
  std::string_view name;
  int abi;  // The Landlock ABI that brought it.
};
constexpr auto kRights = std::to_array<Right>({
    {kFs, ll::kAccessFsExecute, "fs.execute", 1},
    {kFs, ll::kAccessFsWriteFile, "fs.write_file", 1},
    {kFs, ll::kAccessFsReadFile, "fs.read_file", 1},
    {kFs, ll::kAccessFsReadDir, "fs.read_dir", 1},
    {kFs, ll::kAccessFsRemoveDir, "fs.remove_dir", 1},
    {kFs, ll::kAccessFsRemoveFile, "fs.remove_file", 1},
    {kFs, ll::kAccessFsMakeChar, "fs.make_char", 1},
    {kFs, ll::kAccessFsMakeDir, "fs.make_dir", 1},
    {kFs, ll::kAccessFsMakeReg, "fs.make_reg", 1},
    {kFs, ll::kAccessFsMakeSock, "fs.make_sock", 1},
    {kFs, ll::kAccessFsMakeFifo, "fs.make_fifo", 1},
    {kFs, ll::kAccessFsMakeBlock, "fs.make_block", 1},
    {kFs, ll::kAccessFsMakeSym, "fs.make_sym", 1},
    {kFs, ll::kAccessFsRefer, "fs.refer", 2},
    {kFs, ll::kAccessFsTruncate, "fs.truncate", 3},
    {kFs, ll::kAccessFsIoctlDev, "fs.ioctl_dev", 5},
    {kFs, ll::kAccessFsResolveUnix, "fs.resolve_unix", 9},
    {kNet, ll::kAccessNetBindTcp, "net.bind_tcp", 4},
    {kNet, ll::kAccessNetConnectTcp, "net.connect_tcp", 4},
    {kNet, ll::kAccessNetBindUdp, "net.bind_udp", 10},
    {kNet, ll::kAccessNetConnectSendUdp, "net.connect_send_udp", 10},
    {kScoped, ll::kScopeAbstractUnixSocket, "scope.abstract_unix_socket", 6},
    {kScoped, ll::kScopeSignal, "scope.signal", 6},
});

bool handles(const ll::RulesetAttr& attr, Field field, std::uint64_t bits) { return (attr.*field & bits) == bits; }

// A ruleset handling `attr`: its descriptor. `name` names it in the error.
std::expected<FileDescriptor, Error> createRuleset(const ll::RulesetAttr& attr, const std::string& name) {
  std::expected<int, Error> created = system::landlockCreateRuleset(&attr, sizeof attr, 0, name);
  if (!created) return std::unexpected(created.error());
  return FileDescriptor(*created);
}

// Whether the kernel knows `right`: it makes a ruleset of that right alone, and refuses
// one it does not know (EINVAL; E2BIG from a kernel older than the right's whole field).
bool kernelKnows(const Right& right) {
  ll::RulesetAttr attr{.handledAccessFs = 0, .handledAccessNet = 0, .scoped = 0};
  attr.*right.field = right.bit;
  return createRuleset(attr, "").has_value();  // Only asked for: closed at once.
}

// Every right named above that this kernel knows, handled so that only the rules grant
// it; `abi` 0: each asked of the kernel alone. Otherwise those that ABI `abi` brought are
// taken as known, as Landlock promises of its ABI versions, and only a newer one is asked
// (a kernel may have one backported before its ABI says so): one ruleset asked for each
// right newer than the kernel, rather than for every right.
ll::RulesetAttr handledRights(int abi) {
  ll::RulesetAttr attr{.handledAccessFs = 0, .handledAccessNet = 0, .scoped = 0};
  for (const Right& right : kRights) {
    if ((abi > 0 && right.abi <= abi) || kernelKnows(right)) attr.*right.field |= right.bit;
  }
  return attr;
}

// What each layer in force keeps out, in the order of `Confinement`.
std::vector<Confinement> confinementsOf(const std::optional<ll::RulesetAttr>& landlock, bool filter) {
  constexpr std::uint64_t kTcp = ll::kAccessNetBindTcp | ll::kAccessNetConnectTcp;
  constexpr std::uint64_t kUdp = ll::kAccessNetBindUdp | ll::kAccessNetConnectSendUdp;
  auto by = [&](Field field, std::uint64_t bits) { return landlock && handles(*landlock, field, bits); };
  const std::pair<Confinement, bool> kept[] = {
      {Confinement::files, landlock.has_value()},
      {Confinement::execution, filter},
      {Confinement::tcp, filter || by(kNet, kTcp)},
      {Confinement::signals, by(kScoped, ll::kScopeSignal)},
      {Confinement::abstractUnixSockets, filter || by(kScoped, ll::kScopeAbstractUnixSocket)},
      {Confinement::udp, filter || by(kNet, kUdp)},
      {Confinement::pathnameUnixSockets, filter || by(kFs, ll::kAccessFsResolveUnix)},
      {Confinement::hardLinks, filter},
      {Confinement::namespaces, filter},
      {Confinement::mounts, filter},
      {Confinement::terminalInput, filter},
      {Confinement::terminalControl, filter},
      {Confinement::kernelInterfaces, filter},
      {Confinement::machineSettings, filter},
      {Confinement::fileWatching, filter},
      {Confinement::otherProcesses, filter},
  };
  std::vector<Confinement> confined;
  for (const auto& [confinement, inForce] : kept) {
    if (inForce) confined.push_back(confinement);
  }
  return confined;
}

std::vector<std::string_view> namesOf(const ll::RulesetAttr& handled) {
  std::vector<std::string_view> names;
  for (const Right& right : kRights) {
    if (handles(handled, right.field, right.bit)) names.push_back(right.name);
  }
  return names;
}

// Landlock as it ended: the ruleset in force, or why the kernel would have none.
struct LandlockOutcome {
  int abi = 0;
  std::optional<ll::RulesetAttr> handled;
  std::optional<Error> refused;
};

LandlockOutcome refusedBy(Error why) { return {.abi = 0, .handled = std::nullopt, .refused = std::move(why)}; }

// `path` opened as a rule's anchor (O_PATH: nothing is read through it, and it needs
// no right to its contents); none when it is not there and `optional`.
enum class Presence { required, optional };
std::expected<std::optional<FileDescriptor>, Error> openAnchor(const std::filesystem::path& path, Presence presence) {
  std::expected<FileDescriptor, Error> fd =
      system::open(path.c_str(), O_PATH | O_CLOEXEC, 0, "the sandbox's path " + displayed(path.string()));
  if (fd) return std::optional<FileDescriptor>(std::move(*fd));
  if (fd.error().errorNumber() == ENOENT && presence == Presence::optional) return std::optional<FileDescriptor>();
  return std::unexpected(fd.error());
}

// Grants `rights` beneath `anchor` (those the ruleset handles), the rule for `path`.
std::expected<void, Error> addRule(int ruleset, const FileDescriptor& anchor, std::uint64_t rights,
                                   const ll::RulesetAttr& handled, const std::filesystem::path& path) {
  ll::PathBeneathAttr rule{.allowedAccess = rights & handled.handledAccessFs, .parentFd = anchor.get()};
  return system::landlockAddRule(ruleset, ll::kRulePathBeneath, &rule,
                                 "the sandbox's rule for " + displayed(path.string()) + " cannot be added");
}

// Restricts the process with Landlock as `policy` says, writing beneath `writable` (none:
// nowhere); an error only for a policy that cannot be kept (a readable path that cannot
// be opened).
std::expected<LandlockOutcome, Error> restrictWithLandlock(const SandboxPolicy& policy,
                                                           const FileDescriptor* writable) {
  std::expected<int, Error> abi = landlockABI();
  if (!abi) return refusedBy(abi.error());
  ll::RulesetAttr handled = handledRights(*abi);
  const std::string cannotMake = "Landlock's ruleset cannot be made";
  std::expected<FileDescriptor, Error> created = createRuleset(handled, cannotMake);
  // A kernel that refuses a right its ABI should have brought: every right asked alone.
  if (!created && created.error().errorNumber() == EINVAL) {
    handled = handledRights(0);
    created = createRuleset(handled, cannotMake);
  }
  if (!created) return refusedBy(created.error());
  FileDescriptor ruleset = std::move(*created);
  if (writable) {
    if (auto added = addRule(ruleset.get(), *writable, kWritableDirectoryRights, handled, *policy.writableDirectory);
        !added) {
      return refusedBy(added.error());
    }
  }
  // One path at a time, its anchor closed once its rule is in: a share of ten thousand
  // inputs would not fit the process's descriptors at once.
  for (const std::filesystem::path& path : policy.readablePaths) {
    std::expected<std::optional<FileDescriptor>, Error> anchor = openAnchor(path, Presence::optional);
    if (!anchor) return std::unexpected(anchor.error());
    if (!*anchor) continue;
    std::expected<struct stat, Error> status = system::fstat((*anchor)->get(), "");
    bool directory = status && S_ISDIR(status->st_mode);
    if (auto added =
            addRule(ruleset.get(), **anchor, directory ? kReadableDirectoryRights : kReadableFileRights, handled, path);
        !added) {
      return refusedBy(added.error());
    }
  }
  if (auto set = system::setNoNewPrivileges("the sandbox cannot set no_new_privs"); !set) return refusedBy(set.error());
  if (auto restricted = system::landlockRestrictSelf(ruleset.get(), "Landlock cannot restrict this process");
      !restricted) {
    return refusedBy(restricted.error());
  }
  return LandlockOutcome{.abi = *abi, .handled = handled, .refused = std::nullopt};
}

}  // namespace

std::string_view confinementName(Confinement confinement) {
  switch (confinement) {
    case Confinement::files: return "files";
    case Confinement::execution: return "execution";
    case Confinement::tcp: return "tcp";
    case Confinement::signals: return "signals";
    case Confinement::abstractUnixSockets: return "abstractUnixSockets";
    case Confinement::udp: return "udp";
    case Confinement::pathnameUnixSockets: return "pathnameUnixSockets";
    case Confinement::hardLinks: return "hardLinks";
    case Confinement::namespaces: return "namespaces";
    case Confinement::mounts: return "mounts";
    case Confinement::terminalInput: return "terminalInput";
    case Confinement::terminalControl: return "terminalControl";
    case Confinement::kernelInterfaces: return "kernelInterfaces";
    case Confinement::machineSettings: return "machineSettings";
    case Confinement::fileWatching: return "fileWatching";
    case Confinement::otherProcesses: return "otherProcesses";
  }
  return "files";
}

std::expected<int, Error> landlockABI() {
  const std::string cannot = "Landlock cannot be used here";
  std::expected<int, Error> abi = system::landlockCreateRuleset(nullptr, 0, ll::kCreateRulesetVersion, cannot);
  if (abi && *abi > 0) return *abi;
  if (abi) abi = std::unexpected(Error::fromSystemCall("landlock_create_ruleset", cannot, EINVAL));
  switch (abi.error().errorNumber()) {
    case ENOSYS: return std::unexpected(Error("", "this kernel has no Landlock", ENOSYS));
    case EOPNOTSUPP:
      return std::unexpected(
          Error("", "Landlock is built into this kernel but was not enabled at boot (it is not in lsm=)", EOPNOTSUPP));
    default: return std::unexpected(abi.error());
  }
}

std::expected<SandboxStatus, Error> confineProcess(const SandboxPolicy& policy, Enforcement enforcement) {
  if (std::expected<void, Error> only = checkOnlyThread("entering the sandbox"); !only) {
    return std::unexpected(only.error());
  }
  std::optional<FileDescriptor> writable;
  struct stat status {};
  if (policy.writableDirectory) {
    std::expected<std::optional<FileDescriptor>, Error> anchor =
        openAnchor(*policy.writableDirectory, Presence::required);
    if (!anchor) return std::unexpected(anchor.error());
    writable = std::move(*anchor);
    if (::fstat(writable->get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return std::unexpected(Error("the sandbox's writable directory " + displayed(policy.writableDirectory->string()),
                                   "is not a directory", ENOTDIR));
    }
  }
  std::expected<LandlockOutcome, Error> landlock = restrictWithLandlock(policy, writable ? &*writable : nullptr);
  if (!landlock) return std::unexpected(landlock.error());
  if (landlock->refused && enforcement == Enforcement::required) return std::unexpected(*landlock->refused);
  // After Landlock, whose calls it would otherwise have to let through.
  std::expected<void, Error> filter = installSystemCallFilter();
  if (!filter && enforcement == Enforcement::required) return std::unexpected(filter.error());

  SandboxStatus sandbox{.abi = landlock->abi,
                        .confined = confinementsOf(landlock->handled, filter.has_value()),
                        .reason = "",
                        .handled = landlock->handled ? namesOf(*landlock->handled) : std::vector<std::string_view>{},
                        .systemCallFilter = filter.has_value()};
  for (const Error* why : {landlock->refused ? &*landlock->refused : nullptr, filter ? nullptr : &filter.error()}) {
    if (why) sandbox.reason += (sandbox.reason.empty() ? "" : "; ") + why->message();
  }
  return sandbox;
}

}  // namespace zarvo
