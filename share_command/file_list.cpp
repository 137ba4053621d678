#include "share_command/file_list.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/displayed.h"
#include "base/utf8.h"
#include "handoff_format/manifest.h"
#include "io/file_data_source.h"

namespace zarvo {
namespace {

// "item 3 at byte 40 (\"caf\xe9\") is not ...": the item's number from 1, the offset of
// its first byte, and what it holds when it holds anything.
Error faultyItem(const std::string& name, std::size_t number, std::size_t offset, std::string_view item,
                 const std::string& why) {
  std::string shown = item.empty() ? "" : " (" + displayedAtMost(item, 200) + ")";
  return Error::refusal(name,
                        "item " + std::to_string(number) + " at byte " + std::to_string(offset) + shown + " " + why);
}

// The bytes of one list, read as a --data input is read: a file, a FIFO or standard
// input, up to the size of the largest manifest (a longer list could only make a share
// that no receiver reads).
std::expected<std::string, Error> readList(const FileList& list, const FileListSettings& settings) {
  SourceLimits limits{.streamLimit = kLargestManifestSize,
                      .memory = std::make_shared<MemoryBudget>(kLargestManifestSize, "that a list of files may take"),
                      .deadline = settings.deadline};
  std::expected<std::shared_ptr<FileDataSource>, Error> source;
  if (list.file == "-") {
    if (settings.standardInputClosed) return std::unexpected(Error::refusal(list.name(), "standard input is closed"));
    source = FileDataSource::borrow(*settings.files, STDIN_FILENO, "standard input", limits);
  } else {
    source = FileDataSource::open(*settings.files, list.file, limits);
  }
  if (!source) return std::unexpected(Error::refusal(list.name(), source.error().why()));
  std::expected<std::string, Error> bytes = (*source)->readAll();
  if (!bytes) {
    if (bytes.error().errorNumber() == ETIMEDOUT) return std::unexpected(bytes.error().named(list.name()));
    return std::unexpected(Error::refusal(list.name(), bytes.error().why()));
  }
  return bytes;
}

}  // namespace

std::expected<std::vector<std::string>, Error> pathsOfFileList(std::string_view list, const std::string& name) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (std::size_t number = 1; start < list.size(); ++number) {
    std::size_t end = list.find('\0', start);
    if (end == std::string_view::npos) {
      return std::unexpected(faultyItem(name, number, start, list.substr(start),
                                        "does not end in a NUL byte: the list must end in one, as find -print0 "
                                        "ends it"));
    }
    std::string_view path = list.substr(start, end - start);
    if (path.empty()) return std::unexpected(faultyItem(name, number, start, path, "is empty, and names no file"));
    if (!isValidUTF8(path)) {
      return std::unexpected(faultyItem(name, number, start, path, "is not valid UTF-8, which a share cannot carry"));
    }
    paths.emplace_back(path);
    start = end + 1;
  }
  return paths;
}

std::expected<void, Error> readFileLists(CommandLine& line, const FileListSettings& settings) {
  if (line.fileLists.empty()) return {};
  std::vector<std::vector<std::string>> listed;
  std::size_t count = line.items.size();
  for (const FileList& list : line.fileLists) {
    std::expected<std::string, Error> bytes = readList(list, settings);
    if (!bytes) return std::unexpected(bytes.error());
    std::expected<std::vector<std::string>, Error> paths = pathsOfFileList(*bytes, list.name());
    if (!paths) return std::unexpected(paths.error());
    count += paths->size();
    listed.push_back(std::move(*paths));
  }
  if (count == 0 && !line.contentText) {
    return std::unexpected(Error::refusal(line.fileLists.back().name(), "lists no file, and nothing else is shared"));
  }
  // Made anew rather than inserted into: a list in front of 100,000 items would move
  // them all once per path.
  std::vector<ItemArgument> items;
  items.reserve(count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < line.fileLists.size(); ++i) {
    for (; next < line.fileLists[i].position; ++next) items.push_back(std::move(line.items[next]));
    for (std::string& path : listed[i]) items.push_back({ItemArgument::Kind::listedFile, std::move(path)});
  }
  for (; next < line.items.size(); ++next) items.push_back(std::move(line.items[next]));
  line.items = std::move(items);
  line.fileLists.clear();
  return {};
}

}  // namespace zarvo
