// `URL::fromDataRepresentation`, apart from the rest of `URL`: it needs `Data`, which
// the base library (URLs without the rest of the platform) does not hold.
#include "base/url.h"
#include "base/utf8.h"
#include "platform/data.h"

namespace zarvo {

std::optional<URL> URL::fromDataRepresentation(const Data& data) {
  std::optional<std::string_view> bytes = data.contents();
  if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
  return fromString(*bytes);
}

}  // namespace zarvo
