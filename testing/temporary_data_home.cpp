#include "testing/temporary_data_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace zarvo::testing {

TemporaryDataHome::TemporaryDataHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
  root_ = pattern;
  if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome_ = previous;
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
}

TemporaryDataHome::~TemporaryDataHome() {
  if (previousDataHome_) {
    ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

std::set<std::string> TemporaryDataHome::shareDirectoryEntries() const {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(shareDirectory(), error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace zarvo::testing
