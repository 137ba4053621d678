#include "receive_command/share_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/displayed.h"
#include "handoff_format/manifest_schema.h"

namespace zarvo {
namespace {

std::string ageAt(std::chrono::system_clock::time_point time, std::chrono::system_clock::time_point now) {
  auto seconds = std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(now - time).count());
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

}  // namespace

std::expected<std::string, Error> shareJSON(const ReceivedShare& share) {
  // Written string by string, never as a document of the whole share: a document keeps
  // a value and a copy of each string, many times what a manifest of short strings holds.
  const std::vector<std::string_view> files = [&share] {
    std::vector<std::string_view> paths;
    paths.reserve(share.files.size());
    for (const SharedFile& file : share.files) paths.push_back(file.path);
    return paths;
  }();
  // Room for every string with its quotes and comma, which is all that text without
  // escapes needs.
  std::size_t size = share.manifestPath.size() + 48;
  for (const auto* list : {&share.texts, &share.links}) {
    for (const std::string& text : *list) size += text.size() + 3;
  }
  for (std::string_view path : files) size += path.size() + 3;

  std::string encoded;
  encoded.reserve(size);
  // Strict: a string that is not UTF-8 fails the encoding instead of being replaced.
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(encoded), ' ',
                                                      nlohmann::json::error_handler_t::strict);
  auto write = [&writer](std::string_view text) {
    writer.dump(nlohmann::json(text), /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
  };
  auto writeArray = [&](const auto& strings) {
    encoded += '[';
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i > 0) encoded += ',';
      write(strings[i]);
    }
    encoded += ']';
  };
  try {
    // In the order the help shows them.
    encoded += "{\"manifest\":";
    write(share.manifestPath);
    // Each list under its member name in the manifest.
    auto writeKey = [&encoded](ManifestKind kind) { encoded += ",\"" + std::string(namesOf(kind).key) + "\":"; };
    writeKey(ManifestKind::file);
    writeArray(files);
    writeKey(ManifestKind::text);
    writeArray(share.texts);
    writeKey(ManifestKind::link);
    writeArray(share.links);
    encoded += '}';
  } catch (const nlohmann::json::type_error&) {
    // Every string read from the manifest is UTF-8 already; only the path can be other.
    return std::unexpected(
        Error("the manifest's path " + displayed(share.manifestPath), "is not UTF-8, which JSON cannot carry"));
  }
  return encoded;
}

std::string shareSummary(const ReceivedShare& share) {
  std::size_t stored = 0;
  for (const SharedFile& file : share.files) stored += file.storedCopy ? 1 : 0;
  const std::string storedCopies =
      stored == 0 ? "" : " (" + std::to_string(stored) + (stored == 1 ? " stored copy)" : " stored copies)");
  const ManifestCounts counts{.files = share.files.size(), .texts = share.texts.size(), .links = share.links.size()};
  return "Received " + describe(counts, storedCopies) + ": " + displayed(share.manifestPath);
}

}  // namespace zarvo

namespace zarvo {

std::string shareListing(const std::vector<WaitingShare>& waiting, std::chrono::system_clock::time_point now) {
  std::vector<std::string> ages;
  ages.reserve(waiting.size());
  std::size_t widest = 0;
  for (const WaitingShare& share : waiting) {
    ages.push_back(ageAt(share.modified, now));
    widest = std::max(widest, ages.back().size());
  }
  std::string lines;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const WaitingShare& share = waiting[i];
    std::string holds;
    if (share.holds) {
      for (ManifestKind kind : kManifestKinds)
        holds += (holds.empty() ? "" : ", ") + counted(kind, (*share.holds)[kind]);
    } else {
      holds = "cannot be received: " + share.holds.error().why();
    }
    lines +=
        ages[i] + std::string(widest - ages[i].size() + 2, ' ') + shellQuoted(share.manifestPath) + "  " + holds + "\n";
  }
  return lines;
}

}  // namespace zarvo
