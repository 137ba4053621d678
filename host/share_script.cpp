#include "host/share_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/utf8.h"

namespace zarvo {
namespace {

// Whether the file can be opened for reading; the reason when it cannot.
std::optional<std::string> unreadable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return std::nullopt;
}

std::string absolutePath(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

ProviderScript fileProvider(const std::string& absolute) {
  return {.types = {"public.file-url"}, .item = LoadedItem(URL::fileURLWithPath(absolute))};
}

ProviderScript linkProvider(URL url) { return {.types = {"public.url"}, .item = LoadedItem(std::move(url))}; }

ProviderScript textProvider(const std::string& text) {
  return {.types = {"public.plain-text"}, .item = LoadedItem(text)};
}

// The manifest is JSON, which holds only UTF-8: a path or a text that is not UTF-8
// could not be handed off, so it is refused before anything is shared.
std::optional<UsageError> notUTF8(const std::string& argument, const std::string& value) {
  if (isValidUTF8(value)) return std::nullopt;
  return UsageError{argument + ": not valid UTF-8, which a share cannot carry"};
}

std::optional<URL> absoluteURL(const std::string& text) {
  std::optional<URL> url = URL::fromString(text);
  if (!url || !url->scheme()) return std::nullopt;
  return url;
}

}  // namespace

std::variant<HostScript, UsageError> shareScript(const CommandLine& line) {
  std::vector<ProviderScript> attachments;
  bool standardInputTaken = false;
  for (const ItemArgument& argument : line.items) {
    const std::string& value = argument.value;
    switch (argument.kind) {
      case ItemArgument::Kind::bare: {
        if (auto error = notUTF8(value, value)) return *error;
        std::error_code error;
        if (!value.empty() && std::filesystem::exists(value, error)) {
          std::string absolute = absolutePath(value);
          if (auto utf8 = notUTF8(absolute, absolute)) return *utf8;
          attachments.push_back(fileProvider(absolute));
        } else if (std::optional<URL> url = absoluteURL(value)) {
          attachments.push_back(linkProvider(std::move(*url)));
        } else {
          attachments.push_back(textProvider(value));
        }
        break;
      }
      case ItemArgument::Kind::file:
        if (auto reason = unreadable(value)) return UsageError{"--file " + value + ": " + *reason};
        if (auto error = notUTF8("--file " + value, absolutePath(value))) return *error;
        attachments.push_back(fileProvider(absolutePath(value)));
        break;
      case ItemArgument::Kind::url: {
        std::optional<URL> url = absoluteURL(value);
        if (!url) return UsageError{"--url " + value + ": not an absolute URL with a scheme"};
        attachments.push_back(linkProvider(std::move(*url)));
        break;
      }
      case ItemArgument::Kind::text:
        if (auto error = notUTF8("--text " + value, value)) return *error;
        attachments.push_back(textProvider(value));
        break;
      case ItemArgument::Kind::data: {
        std::size_t equals = value.find('=');
        if (equals == std::string::npos) return UsageError{"--data " + value + ": expected TYPE=PATH"};
        std::string type = value.substr(0, equals);
        std::string path = value.substr(equals + 1);
        if (type.empty()) return UsageError{"--data " + value + ": the type identifier before \"=\" is empty"};
        if (path.empty()) return UsageError{"--data " + value + ": the path after \"=\" is empty"};
        std::optional<Data::ReadError> error;
        Data bytes;
        if (path == "-") {
          if (standardInputTaken) return UsageError{"--data " + value + ": standard input can be shared only once"};
          standardInputTaken = true;
          bytes = Data::contentsOfDescriptor(STDIN_FILENO, error);
        } else {
          bytes = Data::contentsOfFile(path, error);
        }
        if (error) return UsageError{"--data " + value + ": " + error->message};
        // The same bytes answer both kinds of request, so a TYPE that conforms to text
        // or to a URL is read from them as well.
        attachments.push_back({.types = {type}, .item = LoadedItem(bytes), .data = bytes});
        break;
      }
    }
  }
  if (line.contentText) {
    if (auto error = notUTF8("--content-text " + *line.contentText, *line.contentText)) return *error;
  }
  HostScript script;
  script.inputItems = std::vector<ItemScript>{
      ItemScript{.attributedContentText = line.contentText, .attachments = std::move(attachments)}};
  script.hostOpens = HostOpens::byOpener;
  script.opener = line.opener;
  return script;
}

}  // namespace zarvo
