// `NSItemProvider`: one attachment of a shared item, implemented by the host.
//
// The extension asks the host for the attachment under a type identifier; the host
// delivers later, on a thread of its choosing, by calling the completion handler it was
// given exactly once. Handlers are move-only and called as rvalues, so none can be
// called twice.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/url.h"
#include "platform/data.h"
#include "platform/ns_object.h"

namespace zarvo {

// An item of a kind that none of the extension's conversions recognises.
struct OtherItem {
  std::string className;
};

// What the host delivers for `loadItemForTypeIdentifier`: a URL, a byte buffer, a
// string, an attributed string, or an object of another kind. "Nothing" is an empty
// `std::optional<LoadedItem>`.
using LoadedItem = std::variant<URL, Data, std::string, NSAttributedString, OtherItem>;

using LoadItemCompletionHandler =
    std::move_only_function<void(std::optional<LoadedItem> item, std::optional<NSError> error) &&>;
using LoadDataCompletionHandler =
    std::move_only_function<void(std::optional<Data> data, std::optional<NSError> error) &&>;

// The progress of a data load. The extension ignores it.
class NSProgress {};

class NSItemProvider : public NSObject {
 public:
  // True when the provider can deliver an item of a type that is, or conforms to,
  // `typeIdentifier`. Answers at once.
  virtual bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const = 0;

  // Asks for the item under `typeIdentifier` (options are always none). The host calls
  // `completionHandler` exactly once, on any thread, possibly before this returns.
  virtual void loadItemForTypeIdentifier(const std::string& typeIdentifier,
                                         LoadItemCompletionHandler completionHandler) = 0;

  // The provider's type identifiers, in its own order.
  virtual std::vector<std::string> registeredTypeIdentifiers() const = 0;

  // Asks for the raw bytes under `typeIdentifier`. The host calls `completionHandler`
  // exactly once, on any thread, possibly before this returns.
  virtual std::shared_ptr<NSProgress> loadDataRepresentationForTypeIdentifier(
      const std::string& typeIdentifier, LoadDataCompletionHandler completionHandler) = 0;
};

}  // namespace zarvo
