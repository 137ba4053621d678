#include "bench/scratch_data_home.h"

#include <stdlib.h>

namespace zarvo::bench {

ScratchDataHome::ScratchDataHome() {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "zarvo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome_ = previous;
  if (!root_.empty()) ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
}

ScratchDataHome::~ScratchDataHome() {
  if (previousDataHome_) {
    ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  std::error_code error;
  if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

void ScratchDataHome::clearShareDirectory() const {
  std::error_code error;
  std::filesystem::remove_all(shareDirectory(), error);
}

std::uintmax_t ScratchDataHome::freeBytes() const {
  std::error_code error;
  std::filesystem::space_info space = std::filesystem::space(root_, error);
  return error ? 0 : space.available;
}

}  // namespace zarvo::bench
