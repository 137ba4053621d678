// A fresh directory made by mkdtemp and removed with its contents: see
// temporary_directory.h.
#include "testing/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace zarvo::testing {

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(std::filesystem::temp_directory_path()) {}

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& below) {
  std::string pattern = (below / "zarvo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace zarvo::testing
