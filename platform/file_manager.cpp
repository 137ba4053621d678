#include "platform/file_manager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_io.h"

namespace zarvo {

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

std::vector<URL> NSFileManager::URLsForDirectory(NSSearchPathDirectory, NSSearchPathDomainMask) const {
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
    return {URL::fileURLWithPath(dataHome)};
  }
  // A relative HOME would put relative paths into the manifest and the link.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return {URL::fileURLWithPath(std::string(home) + "/.local/share")};
  }
  return {};
}

bool NSFileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const {
  if (!url.isFileURL()) return false;
  std::filesystem::path path(url.path());
  if (withIntermediateDirectories) return createDirectories(path).has_value();
  ::mkdir(path.c_str(), 0700);
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace zarvo
