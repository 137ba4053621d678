#include "receive/share_report.h"

#include <nlohmann/json.hpp>

#include "platform/displayed.h"

namespace zarvo {
namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::expected<std::string, Error> shareJSON(const ReceivedShare& share) {
  // In the order the help shows them.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const SharedFile& file : share.files) files.push_back(file.path);
  nlohmann::ordered_json object = {
      {"manifest", share.manifestPath}, {"files", std::move(files)}, {"text", share.texts}, {"urls", share.urls}};
  try {
    return object.dump();
  } catch (const nlohmann::ordered_json::type_error&) {
    // Every string read from the manifest is UTF-8 already; only the path can be other.
    return std::unexpected(Error("manifest " + displayed(share.manifestPath), "is not UTF-8, so not JSON"));
  }
}

std::string shareSummary(const ReceivedShare& share) {
  std::size_t stored = 0;
  for (const SharedFile& file : share.files) stored += file.storedCopy ? 1 : 0;
  std::string files = counted(share.files.size(), "file", "files");
  if (stored > 0) files += " (" + counted(stored, "stored copy", "stored copies") + ")";
  return "Received " + files + ", " + counted(share.texts.size(), "text", "texts") + " and " +
         counted(share.urls.size(), "link", "links") + ": " + displayed(share.manifestPath);
}

}  // namespace zarvo
