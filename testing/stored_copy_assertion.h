// The assertion the collection's tests make of a stored copy: a file named
// `<UUID>.<extension>` with a fresh random UUID, and, when the share directory is given,
// directly inside it. Header-only; for GoogleTest's EXPECT_TRUE.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "testing/reference_checks.h"

namespace zarvo::testing {

inline ::testing::AssertionResult isStoredCopy(const std::filesystem::path& path, std::string_view extension,
                                               const std::optional<std::filesystem::path>& shareDirectory = {}) {
  if (shareDirectory && path.parent_path() != *shareDirectory) {
    return ::testing::AssertionFailure() << path << " is not directly in the share directory " << *shareDirectory;
  }
  const std::string name = path.filename().string();
  if (referenceStoredFileExtension(name, UUIDKind::random) != extension) {
    return ::testing::AssertionFailure() << name << " is not a random UUID string, a full stop and " << extension;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zarvo::testing
