#include "host/host_item_provider.h"

#include "platform/ut_type.h"

namespace zarvo {
namespace {

// What one delivery hands over: the script's item, with bytes that this delivery reads
// on its own, so that the extension may take them without copying.
std::optional<Data> deliverable(const std::optional<Data>& data) {
  if (!data) return std::nullopt;
  return data->independentCopy();
}

std::optional<LoadedItem> deliverable(const std::optional<LoadedItem>& item) {
  if (item) {
    if (const Data* data = std::get_if<Data>(&*item)) return LoadedItem(data->independentCopy());
  }
  return item;
}

}  // namespace

HostItemProvider::HostItemProvider(std::shared_ptr<HostCore> core, const ProviderScript& script, std::int64_t index)
    : core_(std::move(core)), script_(script), index_(index) {}

bool HostItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
  for (const std::string& type : script_.types) {
    if (typeIdentifierConformsTo(type, typeIdentifier)) return true;
  }
  return false;
}

void HostItemProvider::loadItemForTypeIdentifier(const std::string& typeIdentifier, LoadItemCompletionHandler handler) {
  recordRequest(HostRequest::Call::loadItem, typeIdentifier);
  core_->schedule(timing(), script_.delay, Owed::untilDelivered,
                  [item = deliverable(script_.item), error = errorToPass(), handler = std::move(handler)]() mutable {
                    std::move(handler)(std::move(item), std::move(error));
                  });
}

std::shared_ptr<NSProgress> HostItemProvider::loadDataRepresentationForTypeIdentifier(
    const std::string& typeIdentifier, LoadDataCompletionHandler handler) {
  recordRequest(HostRequest::Call::loadDataRepresentation, typeIdentifier);
  core_->schedule(timing(), script_.delay, Owed::untilDelivered,
                  [data = deliverable(script_.data), error = errorToPass(), handler = std::move(handler)]() mutable {
                    std::move(handler)(std::move(data), std::move(error));
                  });
  return std::make_shared<NSProgress>();
}

void HostItemProvider::recordRequest(HostRequest::Call call, const std::string& type) {
  core_->record([&](HostRecord& record) { record.requests.push_back({index_, call, type}); });
}

DeliveryTiming HostItemProvider::timing() const {
  if (script_.withhold) return DeliveryTiming::withheld;
  return script_.synchronous ? DeliveryTiming::inTheRequest : DeliveryTiming::onPool;
}

std::optional<NSError> HostItemProvider::errorToPass() const {
  if (!script_.error) return std::nullopt;
  return NSError{"ZarvoSubstituteHost", 1};
}

}  // namespace zarvo
