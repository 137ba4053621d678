#include "platform/file_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/user_data_directory.h"

namespace zarvo {

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

std::vector<URL> NSFileManager::URLsForDirectory(NSSearchPathDirectory, NSSearchPathDomainMask) const {
  std::optional<std::filesystem::path> directory = userDataDirectory();
  if (!directory) return {};
  return {URL::fileURLWithPath(directory->native())};
}

bool NSFileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const {
  if (!url.isFileURL()) return false;
  std::filesystem::path path(url.path());
  if (withIntermediateDirectories) return createDirectories(path).has_value();
  FileSystem::shared()->mkdir(path.c_str(), 0700);
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace zarvo
