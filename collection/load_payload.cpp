// ShareViewController::loadPayload: one attachment's load, started on the main thread,
// reporting exactly once on the host's thread. Declared in shell/share_view_controller.h.
#include "collection/item_conversion.h"
#include "platform/ut_type.h"
#include "shell/share_view_controller.h"

namespace zarvo {
namespace {

using Payload = ShareViewController::Payload;

std::optional<Payload> filePayload(const URL& url) {
  if (!namesAFilePayload(url)) return std::nullopt;
  return Payload::file(url.path());
}

std::optional<Payload> linkPayload(const URL& url) {
  if (!isALinkPayload(url)) return std::nullopt;
  return Payload::link(url.absoluteString());
}

}  // namespace

// One request to the host per attachment, under the first type that the provider
// conforms to in the fixed order file URL, URL, text; otherwise the raw bytes of its
// first registered type. A request that yields nothing is never repeated under another
// type. Every handler ignores the host's error: only the item or the data counts.
void ShareViewController::loadPayload(const std::shared_ptr<NSItemProvider>& provider, LoadCompletion completion) {
  // Taken from the registry on every call, all three before the first test; the
  // registry owns the strings, so nothing is copied.
  const std::string& fileURLType = UTType::fileURL().identifier();
  const std::string& urlType = UTType::url().identifier();
  const std::string& textType = UTType::text().identifier();

  if (provider->hasItemConformingToTypeIdentifier(fileURLType)) {
    provider->loadItemForTypeIdentifier(
        fileURLType,
        [completion = std::move(completion)](std::optional<LoadedItem> item, std::optional<NSError>) mutable {
          // Whatever URL the item yields is a file here; its scheme is not examined.
          std::optional<URL> url = urlFromItem(std::move(item));
          std::move(completion)(url ? filePayload(*url) : std::nullopt);
        });
    return;
  }
  if (provider->hasItemConformingToTypeIdentifier(urlType)) {
    provider->loadItemForTypeIdentifier(
        urlType, [completion = std::move(completion)](std::optional<LoadedItem> item, std::optional<NSError>) mutable {
          std::optional<URL> url = urlFromItem(std::move(item));
          if (!url) return std::move(completion)(std::nullopt);
          std::move(completion)(url->isFileURL() ? filePayload(*url) : linkPayload(*url));
        });
    return;
  }
  if (provider->hasItemConformingToTypeIdentifier(textType)) {
    provider->loadItemForTypeIdentifier(
        textType, [completion = std::move(completion)](std::optional<LoadedItem> item, std::optional<NSError>) mutable {
          std::optional<std::string> text = textFromItem(std::move(item));
          std::move(completion)(text ? std::optional(Payload::text(std::move(*text))) : std::nullopt);
        });
    return;
  }
  std::vector<std::string> registered = provider->registeredTypeIdentifiers();
  if (registered.empty()) {
    std::move(completion)(std::nullopt);
    return;
  }
  std::string typeIdentifier = std::move(registered.front());
  provider->loadDataRepresentationForTypeIdentifier(
      typeIdentifier,
      [typeIdentifier, completion = std::move(completion)](std::optional<Data> data, std::optional<NSError>) mutable {
        storeDataRepresentation(std::move(data), typeIdentifier, std::move(completion));
      });
}

}  // namespace zarvo
