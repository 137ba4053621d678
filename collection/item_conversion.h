// The two conversions of a loaded item: to a URL and to text. Each depends on nothing
// but its argument and is safe on any thread. Each takes the item it converts, so that a
// delivered URL or string is moved into the result, never copied.
#pragma once

#include <optional>
#include <string>

#include "base/url.h"
#include "platform/item_provider.h"

namespace zarvo {

// A URL item as it is; a byte buffer as a URL's data representation (its UTF-8 string,
// no base); a string parsed as a URL. None for no item, anything else, and bytes or a
// string that do not form a URL.
std::optional<URL> urlFromItem(std::optional<LoadedItem> item);

// A string as it is; an attributed string's plain characters; a byte buffer decoded as
// UTF-8 (none when it is not valid UTF-8, or when its bytes cannot be read). None for no
// item and anything else, a URL included.
std::optional<std::string> textFromItem(std::optional<LoadedItem> item);

// Whether `textFromItem` gives a text of `item`, without taking it.
bool itemGivesText(const LoadedItem& item);

// Whether a URL names a file that a file payload can carry: an absolute path without a
// NUL byte, which a receiver reading C strings would cut short and so open another
// file, and in UTF-8, the only encoding the manifest's JSON can carry (any other would
// fail the whole manifest, and with it every other attachment).
bool namesAFilePayload(const URL& url);

// Whether a URL is one a link payload can carry: one with a scheme (a relative
// reference names nothing on its own).
bool isALinkPayload(const URL& url);

}  // namespace zarvo
