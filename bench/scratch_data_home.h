// `ScratchDataHome`: a fresh per-user data directory for one benchmark.
//
// Makes a temporary directory (under TMPDIR, else /tmp), points XDG_DATA_HOME at it
// while it lives, and removes it with everything the extension wrote into it. Made on
// the main thread before the benchmark starts any thread: the environment is written
// here and read by the code under measurement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zarvo::bench {

class ScratchDataHome {
 public:
  ScratchDataHome();
  ~ScratchDataHome();
  ScratchDataHome(const ScratchDataHome&) = delete;
  ScratchDataHome& operator=(const ScratchDataHome&) = delete;

  // Empty when the directory could not be made.
  const std::filesystem::path& dataHome() const { return root_; }
  // dataHome()/ZarvoShare, where the extension writes.
  std::filesystem::path shareDirectory() const { return root_ / "ZarvoShare"; }
  // Removes everything the extension wrote, keeping the data home itself.
  void clearShareDirectory() const;
  // Bytes free on the data home's file system.
  std::uintmax_t freeBytes() const;

 private:
  std::filesystem::path root_;
  std::optional<std::string> previousDataHome_;
};

}  // namespace zarvo::bench
