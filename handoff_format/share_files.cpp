/*
 * Makes the names of manifests and stored files and recognises them again, and builds the path of
 * the share directory. Each new name gets a fresh UUID, and the checks take a name apart with the
 * same prefix, suffix and extension rule that built it, so both sides must change together.
 */
#include "handoff_format/share_files.h"

#include "base/user_data_directory.h"
#include "base/uuid.h"

namespace zarvo {
namespace {

constexpr std::string_view kManifestPrefix = "share-";
constexpr std::string_view kManifestSuffix = ".json";
constexpr std::size_t kUUIDLength = 36;
constexpr std::size_t kLongestExtension = 16;

// 8-4-4-4-12 upper-case hexadecimal digits.
bool isUUIDString(std::string_view text) {
  if (text.size() != kUUIDLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool isFilenameExtension(std::string_view extension) {
  if (extension.empty() || extension.size() > kLongestExtension) return false;
  for (char c : extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> shareDirectoryPath() {
  std::optional<std::filesystem::path> dataDirectory = userDataDirectory();
  if (!dataDirectory) return std::nullopt;
  return *dataDirectory / kShareDirectoryName;
}

std::string newManifestFileName() {
  return std::string(kManifestPrefix) + newUUIDString() + std::string(kManifestSuffix);
}

std::string newStoredFileName(std::string_view extension) {
  // An extension that is empty, over 16 characters or not purely ASCII letters and digits is
  // replaced, which keeps separators such as "/" out of the name.
  if (!isFilenameExtension(extension)) extension = kFallbackFilenameExtension;
  return newUUIDString() + "." + std::string(extension);
}

bool isManifestFileName(std::string_view name) {
  if (!name.starts_with(kManifestPrefix) || !name.ends_with(kManifestSuffix)) return false;
  name.remove_prefix(kManifestPrefix.size());
  // Cannot remove too much: "share-" and ".json" cannot overlap, so a name passing both tests has
  // at least 11 characters.
  name.remove_suffix(kManifestSuffix.size());
  return isUUIDString(name);
}

bool isStoredFileName(std::string_view name) {
  // More than 37 characters means that index 36 exists and something follows the dot.
  if (name.size() <= kUUIDLength + 1 || name[kUUIDLength] != '.') return false;
  return isUUIDString(name.substr(0, kUUIDLength)) && isFilenameExtension(name.substr(kUUIDLength + 1));
}

}  // namespace zarvo
