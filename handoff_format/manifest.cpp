#include "handoff_format/manifest.h"

namespace zarvo {
namespace {

nlohmann::json arrayOf(std::vector<std::string> strings) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(strings.size());
  for (std::string& string : strings) array.push_back(std::move(string));
  return array;
}

}  // namespace

nlohmann::json manifestObject(std::vector<std::string> files, std::vector<std::string> texts,
                              std::vector<std::string> urls) {
  return nlohmann::json{
      {"version", kManifestVersion},
      {"files", arrayOf(std::move(files))},
      {"text", arrayOf(std::move(texts))},
      {"urls", arrayOf(std::move(urls))},
  };
}

}  // namespace zarvo
