// The host's side of a share request: `NSExtensionItem` (one shared item with its
// attachments and text) and `NSExtensionContext` (the request), both implemented by the
// host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/url.h"
#include "platform/item_provider.h"
#include "platform/ns_object.h"

namespace zarvo {

class NSExtensionItem : public NSObject {
 public:
  // The item's attachments in order, or none.
  virtual std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments() const = 0;

  // The item's own text, or none.
  virtual std::optional<NSAttributedString> attributedContentText() const = 0;
};

// Told whether the host opened a link.
using OpenURLCompletionHandler = std::move_only_function<void(bool opened) &&>;
// Told that the host has ended the request.
using CompleteRequestCompletionHandler = std::move_only_function<void(bool expired) &&>;

class NSExtensionContext {
 public:
  virtual ~NSExtensionContext() = default;

  // The request's input items, or none. Elements are usually `NSExtensionItem`s, but a
  // host may hand over objects of any class.
  virtual std::optional<std::vector<std::shared_ptr<NSObject>>> inputItems() const = 0;

  // Asks the host to open `url`. The host calls `completionHandler` exactly once, on a
  // thread of its choosing, with true when it opened the link.
  virtual void openURL(const URL& url, OpenURLCompletionHandler completionHandler) = 0;

  // Ends the request, returning `items` (none: nothing) to the host. Any thread.
  virtual void completeRequestReturningItems(std::optional<std::vector<std::shared_ptr<NSExtensionItem>>> items,
                                             std::optional<CompleteRequestCompletionHandler> completionHandler) = 0;
};

}  // namespace zarvo
