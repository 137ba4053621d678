#include "share_command/share_sandbox.h"

#include <cerrno>
#include <system_error>

#include "base/displayed.h"
#include "handoff_format/share_files.h"
#include "platform/extension_main.h"
#include "platform/file_manager.h"
#include "platform/property_list.h"
#include "sandbox/broker.h"
#include "share_command/inherited_descriptors.h"
#include "share_command/program_runner.h"

namespace zarvo {
namespace {

constexpr const char* kEntitlements = "ZarvoShare.entitlements";
constexpr const char* kAppSandbox = "com.apple.security.app-sandbox";
constexpr const char* kUserSelectedReadOnly = "com.apple.security.files.user-selected.read-only";

std::unexpected<SandboxFailure> failure(SandboxFailure::Kind kind, Error error) {
  return std::unexpected(SandboxFailure{kind, std::move(error)});
}

}  // namespace

std::expected<SandboxStatus, SandboxFailure> enterTheExtensionsSandbox(const SandboxRequest& request) {
  const std::filesystem::path bundle = defaultBundleDirectory();
  std::expected<PropertyList, Error> entitlements = PropertyList::readFile(bundle / kEntitlements);
  if (!entitlements) return failure(SandboxFailure::Kind::sandbox, entitlements.error());
  if (entitlements->boolean({kAppSandbox}) != true) {
    return SandboxStatus{.abi = 0, .confined = {}, .reason = "the extension's entitlements ask for no sandbox"};
  }

  // The one place it may write, made now, while it still may.
  std::optional<std::filesystem::path> place = shareDirectoryPath();
  if (!place) {
    return failure(SandboxFailure::Kind::shareDirectory,
                   Error("", "there is no data directory: neither XDG_DATA_HOME nor HOME is an absolute path", ENOENT));
  }
  std::error_code ignored;
  const bool existed = std::filesystem::exists(*place, ignored);
  NSFileManager& files = NSFileManager::defaultManager();
  if (files.URLsForDirectory(NSSearchPathDirectory::NSApplicationSupportDirectory,
                             NSSearchPathDomainMask::NSUserDomainMask)
          .empty() ||
      !files.createDirectoryAtURL(URL::fileURLWithPath(place->native()), /*withIntermediateDirectories=*/true)) {
    return failure(SandboxFailure::Kind::shareDirectory, Error("", "the share directory cannot be made", ENOENT));
  }

  std::expected<Broker, Error> broker =
      Broker::start({.shareDirectory = *place,
                     .origin = existed ? ShareDirectoryOrigin::existedBefore : ShareDirectoryOrigin::madeForThisShare,
                     .opener = openerCommand(),
                     .workspace = workspaceCommand(),
                     .notifier = notifierCommand()});
  if (!broker) {
    Error why = broker.error().named("the sandbox's broker");
    if (!existed) std::filesystem::remove(*place, ignored);  // Empty: made only for the sandbox.
    if (request.enforcement == Enforcement::required) return failure(SandboxFailure::Kind::sandbox, why);
    // Without the broker nothing could run the opener for a confined process: the share
    // runs unconfined, and says so.
    return SandboxStatus{.abi = 0, .confined = {}, .reason = why.message()};
  }

  SandboxPolicy policy{.writableDirectory = *place, .readablePaths = {}};
  // The process entry reads the bundle's Info.plist once the extension runs, as the
  // system would read it for the extension.
  policy.readablePaths.push_back(bundle);
  if (entitlements->boolean({kUserSelectedReadOnly}) == true) {
    for (const std::filesystem::path& input : request.selectedInputs) policy.readablePaths.push_back(input);
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime reads the process's own maps when it reports, and at exit.
  policy.readablePaths.push_back("/proc/self");
#endif
  closeInheritedDescriptors(request.inheritedDescriptors, request.selectedInputs);
  std::expected<SandboxStatus, Error> status = enterSandbox(policy, request.enforcement);
  if (!status) {
    (void)broker->removeDirectoryIfEmpty();
    return failure(SandboxFailure::Kind::sandbox, status.error());
  }
  ProgramRunner::useBroker(std::move(*broker));
  return *status;
}

}  // namespace zarvo
