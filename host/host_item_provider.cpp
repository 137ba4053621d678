#include "host/host_item_provider.h"

#include <utility>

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
    : core_(std::move(core)), script_(script), index_(index) {
  declared_.reserve(script_.types.size());
  for (const std::string& type : script_.types) declared_.push_back(UTType::typeWithIdentifier(type));
}

// A registered identifier conforms to itself, and a declared one to what the registry
// says; an identifier the registry does not declare conforms only to itself.
bool HostItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
  std::optional<UTType> target;
  bool targetLookedUp = false;
  for (std::size_t i = 0; i < script_.types.size(); ++i) {
    if (script_.types[i] == typeIdentifier) return true;
    if (!declared_[i]) continue;
    if (!std::exchange(targetLookedUp, true)) target = UTType::typeWithIdentifier(typeIdentifier);
    if (target && declared_[i]->conformsTo(*target)) return true;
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
