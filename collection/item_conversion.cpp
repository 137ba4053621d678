#include "collection/item_conversion.h"

#include "platform/utf8.h"

namespace zarvo {

std::optional<URL> urlFromItem(const std::optional<LoadedItem>& item) {
  if (!item) return std::nullopt;
  if (const URL* url = std::get_if<URL>(&*item)) return *url;
  if (const Data* data = std::get_if<Data>(&*item)) return URL::fromDataRepresentation(*data);
  if (const std::string* string = std::get_if<std::string>(&*item)) return URL::fromString(*string);
  return std::nullopt;
}

std::optional<std::string> textFromItem(const std::optional<LoadedItem>& item) {
  if (!item) return std::nullopt;
  if (const std::string* string = std::get_if<std::string>(&*item)) return *string;
  if (const NSAttributedString* text = std::get_if<NSAttributedString>(&*item)) return text->string();
  if (const Data* data = std::get_if<Data>(&*item)) {
    if (!isValidUTF8(data->view())) return std::nullopt;
    return std::string(data->view());
  }
  return std::nullopt;
}

}  // namespace zarvo
