// `TemporaryDataHome`: a fresh, empty per-user data directory for one test.
//
// Makes a temporary directory, points XDG_DATA_HOME at it for the test's lifetime and
// removes it afterwards. Set it up before any thread of the test starts: the
// environment is written here and read by the code under test.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "testing/temporary_directory.h"

namespace zarvo::testing {

class TemporaryDataHome {
 public:
  TemporaryDataHome();
  ~TemporaryDataHome();
  TemporaryDataHome(const TemporaryDataHome&) = delete;
  TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

  // The temporary directory that XDG_DATA_HOME names.
  const std::filesystem::path& dataHome() const { return root_.path(); }
  // dataHome()/ZarvoShare, whether or not it exists.
  std::filesystem::path shareDirectory() const { return root_.path() / "ZarvoShare"; }
  // The names of the entries in the share directory (none when it does not exist) but
  // its lock file of stored copies, which the first consume or sweep makes and every
  // later one keeps.
  std::set<std::string> shareDirectoryEntries() const;

 private:
  TemporaryDirectory root_;
  std::optional<std::string> previousDataHome_;
};

}  // namespace zarvo::testing
