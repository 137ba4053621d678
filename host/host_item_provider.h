// `HostItemProvider`: one attachment as the substitute host presents it, delivering
// what its `ProviderScript` says, when and how the script says.
//
// Each request is recorded in the host's record and its handler scheduled on the host's
// core, so that it is called exactly once (unless the script withholds it). Any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "host/host_core.h"
#include "platform/item_provider.h"
#include "platform/ut_type.h"

namespace zarvo {

class HostItemProvider final : public NSItemProvider {
 public:
  // `script` belongs to the core's script, which the provider keeps alive. `index` is
  // the attachment's place among all the request's attachments.
  HostItemProvider(std::shared_ptr<HostCore> core, const ProviderScript& script, std::int64_t index);

  bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const override;
  void loadItemForTypeIdentifier(const std::string& typeIdentifier, LoadItemCompletionHandler handler) override;
  std::vector<std::string> registeredTypeIdentifiers() const override { return script_.types.list(); }
  std::shared_ptr<NSProgress> loadDataRepresentationForTypeIdentifier(const std::string& typeIdentifier,
                                                                      LoadDataCompletionHandler handler) override;

 private:
  void recordRequest(HostRequest::Call call, const std::string& type);
  DeliveryTiming timing() const;
  std::optional<NSError> errorToPass() const;

  std::shared_ptr<HostCore> core_;
  const ProviderScript& script_;
  // Whether a registered type is or conforms to the file-URL, URL and text types (bits
  // in that order), worked out once from the registry: the extension asks after those
  // three for every attachment, and the answer then takes no look-up at all.
  std::uint8_t coreConformances_ = 0;
  // Four bytes, beside the one above: a share of many items holds a provider for each.
  // A request's attachments are far fewer than 2^31 (the command line and a scenario
  // file are bounded).
  std::int32_t index_;
};

}  // namespace zarvo
