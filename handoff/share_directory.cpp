// ShareViewController::shareDirectory: finds and makes the share directory, on any
// thread, several at once, with no state of its own. Declared in
// shell/share_view_controller.h.
#include "handoff_format/share_files.h"
#include "platform/file_manager.h"
#include "shell/share_view_controller.h"

namespace zarvo {

std::optional<URL> ShareViewController::shareDirectory() {
  NSFileManager& fileManager = NSFileManager::defaultManager();
  std::vector<URL> supportDirectories = fileManager.URLsForDirectory(
      NSSearchPathDirectory::NSApplicationSupportDirectory, NSSearchPathDomainMask::NSUserDomainMask);
  if (supportDirectories.empty()) return std::nullopt;
  // Only the first one is ever used, also when creating the directory under it fails.
  URL directory = supportDirectories.front().appendingPathComponent(kShareDirectoryName);
  if (!fileManager.createDirectoryAtURL(directory, /*withIntermediateDirectories=*/true)) return std::nullopt;
  return directory;
}

}  // namespace zarvo
