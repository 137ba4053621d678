// `HostExtensionContext`: the request as the substitute host presents it: the input
// items of its script, the opening of links as the script says, and the completion of
// the request, each recorded.
//
// Open completions are never called on the main thread: they come from the host's
// pool, as on the platform. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/host_core.h"
#include "platform/extension_context.h"

namespace zarvo {

class HostExtensionContext final : public NSExtensionContext {
 public:
  explicit HostExtensionContext(std::shared_ptr<HostCore> core);

  std::optional<std::vector<std::shared_ptr<NSObject>>> inputItems() const override { return items_; }
  void openURL(const URL& url, OpenURLCompletionHandler handler) override;
  void completeRequestReturningItems(std::optional<std::vector<std::shared_ptr<NSExtensionItem>>> items,
                                     std::optional<CompleteRequestCompletionHandler> handler) override;

 private:
  std::shared_ptr<HostCore> core_;
  std::optional<std::vector<std::shared_ptr<NSObject>>> items_;
};

}  // namespace zarvo
