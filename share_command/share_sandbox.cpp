#include "share_command/share_sandbox.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/displayed.h"
#include "base/file_system.h"
#include "base/own_directory.h"
#include "handoff_format/share_files.h"
#include "io/file_io.h"
#include "platform/directory_holds.h"
#include "platform/extension_main.h"
#include "platform/file_manager.h"
#include "platform/property_list.h"
#include "sandbox/broker.h"
#include "sandbox/brokered_file_system.h"
#include "share_command/inherited_descriptors.h"
#include "share_command/program_runner.h"

namespace zarvo {
namespace {

constexpr const char* kEntitlements = "ZarvoShare.entitlements";
constexpr const char* kAppSandbox = "com.apple.security.app-sandbox";
constexpr const char* kUserSelectedReadOnly = "com.apple.security.files.user-selected.read-only";

}  // namespace

std::expected<SandboxStatus, Error> confineAsEntitled(const SandboxRequest& request) {
  // The share asks of its data and share directories at each step that writes: the way
  // to each is walked once, for the rest of the share.
  static RememberSafeWays safeWays;
  const std::filesystem::path bundle = defaultBundleDirectory();
  std::expected<PropertyList, Error> entitlements = PropertyList::readFile(bundle / kEntitlements);
  if (!entitlements) return std::unexpected(entitlements.error());
  if (entitlements->boolean({kAppSandbox}) != true) {
    return SandboxStatus{.abi = 0, .confined = {}, .reason = "the extension's entitlements ask for no sandbox"};
  }

  // The one place it may write, made now, while it still may (with the parents it
  // needs, noted to be removed again if the share writes nothing). Where it cannot be
  // made, the share runs all the same, confined with no place to write, and ends as the
  // extension ends without one.
  std::optional<std::filesystem::path> place = shareDirectoryPath();
  NSFileManager& files = NSFileManager::defaultManager();
  if (place && files
                   .URLsForDirectory(NSSearchPathDirectory::NSApplicationSupportDirectory,
                                     NSSearchPathDomainMask::NSUserDomainMask)
                   .empty()) {
    place.reset();  // The data directory is not this user's own: nothing is made in it.
  }
  std::vector<std::filesystem::path> made;
  std::optional<std::filesystem::path> writable;
  if (place) {
    (void)createDirectories(request.files ? *request.files : FileSystem::kernel(), *place, &made);
    if (files.createDirectoryAtURL(URL::fileURLWithPath(place->native()), /*withIntermediateDirectories=*/true)) {
      writable = place;
    }
  }

  std::expected<Broker, Error> started =
      Broker::start({.shareDirectory = place,
                     .madeDirectories = made,
                     .makeDirectory =
                         [](const std::filesystem::path& directory, std::vector<std::filesystem::path>& madeNow) {
                           return createDirectories(FileSystem::kernel(), directory, &madeNow);
                         },
                     .opener = openerCommand(),
                     .workspace = workspaceCommand(),
                     .notifier = notifierCommand()});
  if (!started) {
    Error why = started.error().named("the sandbox's broker");
    // Empty: made only for the sandbox.
    for (auto directory = made.rbegin(); directory != made.rend(); ++directory) ::rmdir(directory->c_str());
    if (request.enforcement == Enforcement::required) return std::unexpected(why);
    // Without the broker nothing could run the opener for a confined process: the share
    // runs unconfined, and says so.
    return SandboxStatus{.abi = 0, .confined = {}, .reason = why.message()};
  }
  auto broker = std::make_shared<Broker>(std::move(*started));

  SandboxPolicy policy{.writableDirectory = writable, .readablePaths = {}};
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
  std::expected<SandboxStatus, Error> status = confineProcess(policy, request.enforcement);
  if (!status) {
    letGoOfHeldDirectories();
    (void)broker->removeMadeDirectoriesIfEmpty();
    return std::unexpected(status.error());
  }
  // Confined, the share reaches a share directory made again (removed while it ran)
  // through the broker.
  if (status->abi > 0 && place && request.files) {
    request.files->switchTo(std::make_shared<BrokeredFileSystem>(broker, *place));
  }
  ProgramRunner::useBroker(std::move(broker));
  return *status;
}

}  // namespace zarvo
