// The manifest's schema, for its writer, its reader and everyone who counts or words
// what a share holds: its version, the kinds of payload it lists and each kind's member
// name. A new kind is added here first; the compiler then names each switch that has to
// learn it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

inline constexpr std::string_view kManifestVersionKey = "version";
inline constexpr std::int64_t kManifestVersion = 1;

// The kinds a manifest lists, one list each.
enum class ManifestKind { file, text, link };
inline constexpr std::array<ManifestKind, 3> kManifestKinds = {ManifestKind::file, ManifestKind::text,
                                                               ManifestKind::link};

// How a kind is named: its member in the manifest, and its noun for one and for many.
struct ManifestKindNames {
  std::string_view key;
  std::string_view one;
  std::string_view many;
};

constexpr ManifestKindNames namesOf(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::file: return {"files", "file", "files"};
    case ManifestKind::text: return {"text", "text", "texts"};
    case ManifestKind::link: return {"urls", "link", "links"};
  }
  return {};
}

// One list per kind: `Item` is a string in a manifest, or what a side makes of it. Each
// list starts empty, so that one added later leaves every aggregate of the others as is.
template <typename Item>
struct ManifestLists {
  std::vector<Item> files{};
  std::vector<Item> texts{};
  std::vector<Item> links{};

  std::vector<Item>& of(ManifestKind kind) {
    return kind == ManifestKind::file ? files : kind == ManifestKind::text ? texts : links;
  }
  const std::vector<Item>& of(ManifestKind kind) const { return const_cast<ManifestLists&>(*this).of(kind); }

  friend bool operator==(const ManifestLists&, const ManifestLists&) = default;
};

// What a manifest lists, each list in the order the manifest gives it.
using ManifestContents = ManifestLists<std::string>;

// How many strings each list of a manifest holds.
struct ManifestCounts {
  std::size_t files = 0;
  std::size_t texts = 0;
  std::size_t links = 0;

  std::size_t& operator[](ManifestKind kind) {
    return kind == ManifestKind::file ? files : kind == ManifestKind::text ? texts : links;
  }
  std::size_t operator[](ManifestKind kind) const { return const_cast<ManifestCounts&>(*this)[kind]; }
  std::size_t total() const { return files + texts + links; }

  friend bool operator==(const ManifestCounts&, const ManifestCounts&) = default;
};

template <typename Item>
ManifestCounts countsOf(const ManifestLists<Item>& lists) {
  ManifestCounts counts;
  for (ManifestKind kind : kManifestKinds) counts[kind] = lists.of(kind).size();
  return counts;
}

// "1 file", "2 texts": `count` of `kind`, in words.
std::string counted(ManifestKind kind, std::size_t count);

// "2 files, 1 text and 0 links": every kind counted, in kind order; `afterFiles` is put
// after the files' count (" (1 stored copy)").
std::string describe(const ManifestCounts& counts, std::string_view afterFiles = {});

}  // namespace zarvo
