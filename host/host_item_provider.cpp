#include "host/host_item_provider.h"

#include <array>
#include <utility>

#include "base/displayed.h"
#include "base/url.h"
#include "collection/item_conversion.h"
#include "host/local_file_url.h"
#include "host/utf16_text.h"
#include "io/file_data_source.h"

namespace zarvo {
namespace {

// What one delivery hands over: the script's item, with bytes that this delivery reads
// on its own, so that the extension may take them without copying.
std::optional<Data> deliverable(const ScriptedBytes& data) {
  if (!data) return std::nullopt;
  return data->independentCopy();
}

std::optional<LoadedItem> deliverable(const ScriptedItem& scripted) {
  std::optional<LoadedItem> item = scripted.loaded();
  if (item) {
    if (const Data* data = std::get_if<Data>(&*item)) return LoadedItem(data->independentCopy());
  }
  return item;
}

// Why bytes asked for as `requested` (a file URL, or any URL) are no URL to hand over
// under `ProviderScript::URLBytes::ofLocalFilesOnly`; none when they may go (bytes that
// make no URL at all go too: the extension finds nothing in them itself).
std::optional<std::string> whyNotHandedOverAsURL(const Data& bytes, const std::string& requested) {
  std::optional<URL> url = URL::fromDataRepresentation(bytes);
  if (!url) return std::nullopt;
  if (typeIdentifierConformsTo(requested, UTType::fileURL().identifier()) && !url->isFileURL()) {
    return "its bytes are " + displayedAtMost(url->absoluteString(), 200) + ", which is not a file URL";
  }
  if (!url->isFileURL()) return std::nullopt;
  if (std::optional<std::string> why = whyNotAFileOfThisMachine(*url)) return "its bytes are a file URL " + *why;
  return std::nullopt;
}

// The text that UTF-16 bytes spell, in UTF-8, taken from `memory` (when there is one) as
// the read of a text is; none when the bytes cannot be read (their source says why);
// why not, following "gave nothing: ", when they are no UTF-16 or their text would take
// more than is left.
std::expected<std::optional<std::string>, std::string> textOfUTF16(const Data& bytes, ByteOrder unmarked,
                                                                   MemoryBudget* memory) {
  std::optional<std::string_view> read = bytes.contents();
  if (!read) return std::nullopt;
  std::expected<UTF16Text, std::string> text = UTF16Text::check(*read, unmarked);
  if (!text) return std::unexpected("its bytes are not valid UTF-16 text: " + text.error());
  // Taken before the text is made, so that no more is ever held than the limit lets.
  if (memory && !memory->take(text->utf8Size())) {
    return std::unexpected("its text in UTF-8 (" + std::to_string(text->utf8Size()) +
                           " bytes) is more than is left of " + memory->described());
  }
  return text->utf8();
}

// Why the extension's conversion of `item`, asked for under the core type of `bit`,
// gives it no payload: the same tests as its own (item_conversion.h); none when it
// gives one, and for bytes that cannot be read.
std::optional<std::string> whyTurnedDown(const LoadedItem& item, std::uint8_t bit);

// The types the extension asks every provider after, in the order of
// `coreConformances_`'s bits; found in the registry once per process.
const std::array<UTType, 3>& coreTypes() {
  static const std::array<UTType, 3> types{UTType::fileURL(), UTType::url(), UTType::text()};
  return types;
}

// The bit of `identifier` among the core types, or none for any other identifier.
std::optional<std::uint8_t> coreTypeBit(const std::string& identifier) {
  const std::array<UTType, 3>& types = coreTypes();
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (identifier == types[i].identifier()) return static_cast<std::uint8_t>(1u << i);
  }
  return std::nullopt;
}

std::optional<std::string> whyTurnedDown(const LoadedItem& item, std::uint8_t bit) {
  if (const Data* bytes = std::get_if<Data>(&item); bytes && !bytes->contents()) return std::nullopt;
  if (bit == *coreTypeBit(UTType::text().identifier())) {
    if (itemGivesText(item)) return std::nullopt;
    return "its bytes are not valid UTF-8 text";
  }
  // A copy of the item: a Data shares its bytes, a URL or a string is short.
  std::optional<URL> url = urlFromItem(item);
  if (bit == *coreTypeBit(UTType::fileURL().identifier())) {
    if (url && namesAFilePayload(*url)) return std::nullopt;
    return "its bytes are not a file URL naming an absolute path in UTF-8";
  }
  if (url && (url->isFileURL() ? namesAFilePayload(*url) : isALinkPayload(*url))) return std::nullopt;
  return "its bytes are not a URL with a scheme, nor a file URL naming an absolute path in UTF-8";
}

}  // namespace

HostItemProvider::HostItemProvider(std::shared_ptr<HostCore> core, const ProviderScript& script, std::int64_t index)
    : core_(std::move(core)), script_(script), index_(static_cast<std::int32_t>(index)) {
  const std::array<UTType, 3>& types = coreTypes();
  for (const std::string& registered : script_.types) {
    std::optional<UTType> type = UTType::typeWithIdentifier(registered);
    if (!type) continue;
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (type->conformsTo(types[i])) coreConformances_ |= static_cast<std::uint8_t>(1u << i);
    }
  }
}

// A registered identifier conforms to itself, and a declared one to what the registry
// says; an identifier the registry does not declare conforms only to itself. The core
// types are all declared, so a registered one is among the conformances worked out.
bool HostItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
  if (std::optional<std::uint8_t> bit = coreTypeBit(typeIdentifier)) return (coreConformances_ & *bit) != 0;
  for (const std::string& registered : script_.types) {
    if (typeIdentifierConformsTo(registered, typeIdentifier)) return true;
  }
  return false;
}

void HostItemProvider::loadItemForTypeIdentifier(const std::string& typeIdentifier, LoadItemCompletionHandler handler) {
  recordRequest(HostRequest::Call::loadItem, typeIdentifier);
  // Checked and converted where the bytes are read, on the delivering thread: reading
  // may wait on a stream.
  bool checked = script_.urlBytes == ProviderScript::URLBytes::ofLocalFilesOnly &&
                 typeIdentifierConformsTo(typeIdentifier, UTType::url().identifier());
  using TextBytes = ProviderScript::TextBytes;
  bool fromUTF16 = script_.textBytes != TextBytes::asTheyAre &&
                   typeIdentifierConformsTo(typeIdentifier, UTType::text().identifier());
  ByteOrder unmarked = script_.textBytes == TextBytes::externalUTF16 ? ByteOrder::bigEndian : kNativeByteOrder;
  // The extension asks under the core types themselves, and converts what it is given.
  std::optional<std::uint8_t> converted = coreTypeBit(typeIdentifier);
  core_->schedule(
      timing(), script_.delay, Owed::untilDelivered,
      [item = deliverable(script_.item), error = errorToPass(), handler = std::move(handler),
       requested = checked ? std::optional(typeIdentifier) : std::nullopt, fromUTF16, unmarked,
       memory = fromUTF16 ? script_.textMemory : nullptr, converted, core = core_, index = index_]() mutable {
        const Data* bytes = item ? std::get_if<Data>(&*item) : nullptr;
        auto withhold = [&](std::string why) {
          core->record([&](HostRecord& record) { record.itemChanges.withheld.push_back({index, std::move(why)}); });
          item.reset();
        };
        if (bytes && requested) {
          std::optional<std::string> why = whyNotHandedOverAsURL(*bytes, *requested);
          if (why) withhold(std::move(*why));
        } else if (bytes && fromUTF16) {
          std::expected<std::optional<std::string>, std::string> text = textOfUTF16(*bytes, unmarked, memory.get());
          if (!text) {
            withhold(std::move(text.error()));
          } else if (!*text) {
            item.reset();
          } else {
            core->record([&](HostRecord& record) {
              record.itemChanges.convertedTexts.push_back({index, (*text)->size()});
            });
            // This delivery's own copy of the bytes read goes here: only
            // the text is held from now on.
            item = LoadedItem(std::move(**text));
          }
        }
        if (std::optional<std::string> why = item && converted ? whyTurnedDown(*item, *converted) : std::nullopt) {
          core->record([&](HostRecord& record) { record.itemChanges.turnedDown.push_back({index, std::move(*why)}); });
        }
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
  if (!core_->script().keepRequests) return;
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
