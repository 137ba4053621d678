#include "collection/item_conversion.h"

#include "base/utf8.h"

namespace zarvo {

std::optional<URL> urlFromItem(std::optional<LoadedItem> item) {
  if (!item) return std::nullopt;
  if (URL* url = std::get_if<URL>(&*item)) return std::move(*url);
  if (const Data* data = std::get_if<Data>(&*item)) return URL::fromDataRepresentation(*data);
  if (const std::string* string = std::get_if<std::string>(&*item)) return URL::fromString(*string);
  return std::nullopt;
}

std::optional<std::string> textFromItem(std::optional<LoadedItem> item) {
  if (!item) return std::nullopt;
  if (std::string* string = std::get_if<std::string>(&*item)) return std::move(*string);
  if (const NSAttributedString* text = std::get_if<NSAttributedString>(&*item)) return text->string();
  if (Data* data = std::get_if<Data>(&*item)) {
    std::optional<std::string_view> bytes = data->contents();
    if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
    return std::move(*data).takeContents();
  }
  return std::nullopt;
}

}  // namespace zarvo
