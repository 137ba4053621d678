// The share directory and the names of the files in it: where the extension leaves its
// files and how they are named, as both the extension and the receiving side know them.
//
//   <user data directory>/ZarvoShare/
//     share-<UUID>.json        a manifest
//     <UUID>.<extension>       a stored copy of one attachment's raw bytes
//
// <UUID> is a UUID string in canonical upper-case form (8-4-4-4-12 hexadecimal digits),
// <extension> the type registry's preferred filename extension of the attachment's type
// (letters and digits), or "dat".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

inline constexpr std::string_view kShareDirectoryName = "ZarvoShare";

// The extension of a stored copy whose type names none.
inline constexpr std::string_view kFallbackFilenameExtension = "dat";

// The share directory's place: `userDataDirectory()` / "ZarvoShare", as written (not
// resolved); none when there is no user data directory. Nothing is created.
std::optional<std::filesystem::path> shareDirectoryPath();

// "share-" + a fresh UUID string + ".json".
std::string newManifestFileName();

// A fresh UUID string + "." + `extension`; "dat" stands in for an extension that
// `isStoredFileName` would not recognise (empty, too long, or not letters and digits),
// so every stored copy carries a name the receiving side knows as the extension's.
std::string newStoredFileName(std::string_view extension);

// Whether `name` is a manifest's name: "share-", an upper-case UUID string, ".json".
bool isManifestFileName(std::string_view name);

// Whether `name` is a stored copy's name: an upper-case UUID string, ".", and an
// extension of 1 to 16 ASCII letters and digits.
bool isStoredFileName(std::string_view name);

}  // namespace zarvo
