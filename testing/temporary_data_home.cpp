// A temporary XDG_DATA_HOME for one test, the previous value put back afterwards: see
// temporary_data_home.h.
#include "testing/temporary_data_home.h"

#include <stdlib.h>

#include <system_error>

namespace zarvo::testing {

TemporaryDataHome::TemporaryDataHome() {
  if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome_ = previous;
  ::setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
}

TemporaryDataHome::~TemporaryDataHome() {
  if (previousDataHome_) {
    ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

std::set<std::string> TemporaryDataHome::shareDirectoryEntries() const {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(shareDirectory(), error)) {
    std::string name = entry.path().filename().string();
    // base/stored_copy_holds.h's kStoredCopyHoldsFileName: these helpers link nothing of ours.
    if (name != ".stored-copies.lock") names.insert(std::move(name));
  }
  return names;
}

}  // namespace zarvo::testing
