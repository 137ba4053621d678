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

bool itemGivesText(const LoadedItem& item) {
  if (std::holds_alternative<std::string>(item) || std::holds_alternative<NSAttributedString>(item)) return true;
  const Data* data = std::get_if<Data>(&item);
  if (!data) return false;
  std::optional<std::string_view> bytes = data->contents();
  return bytes && isValidUTF8(*bytes);
}

bool namesAFilePayload(const URL& url) {
  const std::string& path = url.path();
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos && isValidUTF8(path);
}

bool isALinkPayload(const URL& url) { return url.scheme().has_value(); }

std::optional<std::string> textFromItem(std::optional<LoadedItem> item) {
  if (!item || !itemGivesText(*item)) return std::nullopt;
  if (std::string* string = std::get_if<std::string>(&*item)) return std::move(*string);
  if (const NSAttributedString* text = std::get_if<NSAttributedString>(&*item)) return text->string();
  return std::move(std::get<Data>(*item)).takeContents();
}

}  // namespace zarvo
