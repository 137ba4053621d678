// `ScopedEnvironment`: sets or removes environment variables for one scope and puts
// back what was there when it ends. Make it before any thread of the test starts: the
// environment is written here and read by the code under test.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace zarvo::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

  // Sets `name` to `value`, or removes it when `value` is none.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* previous = ::getenv(name.c_str());
      saved_.emplace(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    }
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zarvo::testing
