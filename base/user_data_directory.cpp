#include "base/user_data_directory.h"

#include <cstdlib>
#include <string>

namespace zarvo {

std::optional<std::filesystem::path> userDataDirectory() {
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
    return std::filesystem::path(dataHome);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace zarvo
