// Guards that change one piece of the test process's own state for a scope and put it
// back as it was when the scope ends, however the test leaves it (a failed ASSERT, an
// exception): the working directory, the umask, a resource limit, a signal's
// disposition, environment variables. A test that changes any of these by hand and
// fails before it undoes the change breaks every test that runs after it in the same
// process. Header-only, without GoogleTest. A constructor that cannot make its change
// throws std::system_error, which fails the test that made it.
//
// All of this state is the whole process's: make a guard before any thread of the
// test starts, and let it go after they have ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace zarvo::testing {

// Makes `directory` the working directory and returns to the previous one when the
// scope ends, even when that one has been renamed meanwhile (it is held open).
class WorkingDirectoryGuard {
 public:
  explicit WorkingDirectoryGuard(const std::filesystem::path& directory)
      : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0) throw std::system_error(errno, std::generic_category(), "open the working directory");
    if (::chdir(directory.c_str()) != 0) {
      int error = errno;
      ::close(previous_);
      throw std::system_error(error, std::generic_category(), "chdir " + directory.string());
    }
  }
  ~WorkingDirectoryGuard() {
    [[maybe_unused]] int returned = ::fchdir(previous_);
    ::close(previous_);
  }
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  int previous_;
};

// Sets the process's umask and puts the previous one back when the scope ends.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t previous_;
};

// Lowers the soft limit of one resource (RLIMIT_FSIZE, RLIMIT_NOFILE ...) for the scope;
// the hard limit stays, so the previous soft limit can always be set again.
class RlimitGuard {
 public:
  using Resource = decltype(RLIMIT_FSIZE);

  RlimitGuard(Resource resource, rlim_t softLimit) : resource_(resource) {
    if (::getrlimit(resource_, &previous_) != 0) throw std::system_error(errno, std::generic_category(), "getrlimit");
    rlimit lowered = previous_;
    lowered.rlim_cur = softLimit;
    if (::setrlimit(resource_, &lowered) != 0) throw std::system_error(errno, std::generic_category(), "setrlimit");
  }
  ~RlimitGuard() { ::setrlimit(resource_, &previous_); }
  RlimitGuard(const RlimitGuard&) = delete;
  RlimitGuard& operator=(const RlimitGuard&) = delete;

 private:
  Resource resource_;
  rlimit previous_{};
};

// Sets how the process takes `signal` (SIG_IGN, SIG_DFL or a handler) for the scope,
// and puts back the whole previous action (handler, mask and flags) when it ends.
class SignalDispositionGuard {
 public:
  SignalDispositionGuard(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal_, &action, &previous_) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
  }
  ~SignalDispositionGuard() { ::sigaction(signal_, &previous_, nullptr); }
  SignalDispositionGuard(const SignalDispositionGuard&) = delete;
  SignalDispositionGuard& operator=(const SignalDispositionGuard&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

// Sets or removes environment variables for the scope and puts back what was there,
// each variable as it was before its first change here. The environment is written
// here and read by the code under test.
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
