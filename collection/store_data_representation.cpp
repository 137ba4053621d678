// ShareViewController::storeDataRepresentation: raw bytes stored as a file, on the host's
// delivery thread, reporting exactly once before it returns. Declared in
// shell/share_view_controller.h.
#include "handoff_format/share_files.h"
#include "platform/ut_type.h"
#include "shell/share_view_controller.h"

namespace zarvo {
namespace {

// The registry's preferred extension of the type, or "dat". The extension comes only
// from the built-in registry, never from the sharing application, so no "/" or ".."
// can reach a stored file's name.
std::string filenameExtension(const std::string& typeIdentifier) {
  std::optional<UTType> type = UTType::typeWithIdentifier(typeIdentifier);
  if (!type || !type->preferredFilenameExtension()) return std::string(kFallbackFilenameExtension);
  return *type->preferredFilenameExtension();
}

}  // namespace

// The share directory is looked up, and so created, before the extension is worked out
// and before the write, so a write that fails still leaves the directory in place.
void ShareViewController::storeDataRepresentation(std::optional<Data> data, const std::string& typeIdentifier,
                                                  LoadCompletion completion) {
  if (!data) return std::move(completion)(std::nullopt);
  std::optional<URL> directory = shareDirectory();
  if (!directory) return std::move(completion)(std::nullopt);
  std::string extension = filenameExtension(typeIdentifier);
  std::string fileName = newStoredFileName(extension);
  URL fileURL = directory->appendingPathComponent(fileName);
  if (!data->writeToURL(fileURL)) return std::move(completion)(std::nullopt);
  std::move(completion)(Payload::file(fileURL.path()));
}

}  // namespace zarvo
