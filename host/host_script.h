// What the substitute host presents and how it behaves: the input items with their
// attachments, how each attachment is delivered, and how the host answers a request to
// open a link. Written by the command from its arguments or a scenario file, and by
// tests directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/url.h"
#include "host/host_desktop.h"
#include "host/scripted_item.h"
#include "host/type_identifiers.h"
#include "platform/data.h"
#include "platform/item_provider.h"

namespace zarvo {

class MemoryBudget;

// One attachment: its registered types and what the host delivers for it. A share of
// many items holds one of these for each, so its members take no more room than they
// need: an item and bytes in the few of `ScriptedItem` and `ScriptedBytes`, the small
// values packed into eight bytes (the flags one bit each, the delay in four).
struct ProviderScript {
  // `registeredTypeIdentifiers`, in order. The provider conforms to an identifier when
  // one of these is that identifier or conforms to it through the type registry.
  TypeIdentifiers types{};
  // Delivered for `loadItemForTypeIdentifier`, under whatever type is asked.
  ScriptedItem item{};
  // Delivered for `loadDataRepresentationForTypeIdentifier`.
  ScriptedBytes data{};
  // Pass an error beside the delivery.
  bool error : 1 = false;
  // Deliver inside the request, on the requesting thread, before it returns.
  bool synchronous : 1 = false;
  // Never call the request's handler (a host that breaks its promise).
  bool withhold : 1 = false;
  // Which bytes the host hands over as a URL when one is asked for.
  enum class URLBytes : std::uint8_t {
    asTheyAre,
    // A file URL of this machine only: asked for a file URL, the host gives nothing for
    // bytes that spell another URL, and asked for any URL, nothing for a file URL of
    // another machine (the command's --data: the extension takes a file URL's path as a
    // local file whatever the URL names).
    ofLocalFilesOnly,
  };
  URLBytes urlBytes = URLBytes::asTheyAre;
  // What the bytes are when the item is asked for as text.
  enum class TextBytes : std::uint8_t {
    // Handed over as they are: the extension reads them as UTF-8.
    asTheyAre,
    // UTF-16 (in the order of a byte-order mark, or else the machine's: `UTF16Text`),
    // handed over as the string they spell, in UTF-8; bytes that are no UTF-16 give
    // nothing, withheld with the reason (the command's --data under the UTF-16 text
    // types, whose bytes the extension would take for UTF-8: those of ASCII are, with a
    // NUL after each letter).
    utf16,
    // The same, big-endian without a mark (public.utf16-external-plain-text).
    externalUTF16,
  };
  TextBytes textBytes = TextBytes::asTheyAre;
  // How long the host waits before delivering, on a pool thread.
  std::chrono::duration<std::int32_t, std::milli> delay{0};
  // What a text the host makes takes from, as the read of its bytes did, so that the
  // limit on what texts take holds for the text handed over too; none takes nothing.
  std::shared_ptr<MemoryBudget> textMemory{};
};

struct ItemScript {
  std::optional<std::string> attributedContentText{};
  std::optional<std::vector<ProviderScript>> attachments{};
  // Present an object that is not an `NSExtensionItem` in this place.
  bool foreign = false;
};

enum class HostOpens {
  opened,     // Report the link as opened, without running anything.
  notOpened,  // Report that it could not be opened.
  never,      // Keep the open completion and never call it.
  byOpener,   // Run the opener command with the link and report whether it worked.
};

enum class ContextGone {
  never,
  beforeOpen,            // Withdrawn once the host has presented the extension.
  beforeOpenCompletion,  // Withdrawn inside `openURL`, before the open completion runs.
};

struct HostScript {
  // False: the controller is presented with no extension context at all.
  bool context = true;
  // None: the context lists no input items.
  std::optional<std::vector<ItemScript>> inputItems{};
  HostOpens hostOpens = HostOpens::opened;
  // For `HostOpens::byOpener`: the program and its first arguments; the link follows.
  std::vector<std::string> opener{"xdg-open"};
  // For `HostOpens::byOpener`: the program's desktop, which starts the opener and reads
  // back what a link names before it goes out (the host then answers an open completion
  // that opened the link on the main thread, and one that did not on a pool thread, and
  // the extension asks the workspace, which waits for a program of its own). None: the
  // host runs the opener itself on a pool thread and waits for it there.
  std::shared_ptr<HostDesktop> desktop{};
  ContextGone contextGone = ContextGone::never;
  // How many times the host calls `viewDidAppear`.
  int appearances = 1;
  // Threads in the host's delivery pool.
  std::size_t deliveryThreads = 8;
  // Whether the record keeps every request the extension makes (`HostRecord::requests`),
  // for a report that lists them. What else the record holds is kept whatever this says.
  bool keepRequests = true;
};

}  // namespace zarvo
