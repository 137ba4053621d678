#include "platform/extension_main.h"

#include "base/system.h"
#include "platform/class_registry.h"
#include "platform/property_list.h"

namespace zarvo {

std::filesystem::path defaultBundleDirectory() {
  std::filesystem::path executable = system::executablePath().value_or(std::filesystem::path());
  return executable.parent_path().parent_path() / "share" / "zarvo-share" / "bundle";
}

std::expected<ExtensionEnding, Error> NSExtensionMain(int, char*[], ExtensionHost& host,
                                                      const ExtensionLaunch& launch) {
  std::filesystem::path infoPath = launch.bundleDirectory / "Info.plist";
  std::expected<PropertyList, Error> info = PropertyList::readFile(infoPath);
  if (!info) return std::unexpected(info.error());
  std::optional<std::string> className = info->string({"NSExtension", "NSExtensionPrincipalClass"});
  if (!className) return std::unexpected(Error(infoPath.string(), "no NSExtension NSExtensionPrincipalClass"));
  std::optional<ViewControllerFactory> factory = viewControllerClassNamed(*className);
  if (!factory) return std::unexpected(Error("no class named \"" + *className + "\"", "is registered"));

  std::shared_ptr<NSViewController> controller = (*factory)(std::nullopt, nullptr);
  host.presentExtension(controller);
  // The host and the run's completions keep the controller alive from here on.
  controller.reset();
  bool finished = MainQueue::shared().runUntil([&host] { return host.finished(); }, launch.deadline);
  return finished ? ExtensionEnding::finished : ExtensionEnding::timedOut;
}

}  // namespace zarvo
