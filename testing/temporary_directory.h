// `TemporaryDirectory`: a fresh, empty directory for one test, removed with everything
// in it when the object goes.
#pragma once

#include <filesystem>

namespace zarvo::testing {

class TemporaryDirectory {
 public:
  // Throws std::system_error when no directory can be made.
  TemporaryDirectory();
  // One below `below` (/dev/shm, say) rather than the run's TMPDIR.
  explicit TemporaryDirectory(const std::filesystem::path& below);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zarvo::testing
