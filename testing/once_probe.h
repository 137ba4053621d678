// `OnceProbe`: checks that a completion is called exactly once.
//
// `probe.callback()` makes a move-only callable to hand to the code under test. The
// probe counts its calls and notices when the callable is destroyed without having
// been called; `expectCalledOnce` fails the test on a second call or on a dropped,
// uncalled callable. The counts are atomic, so the callable may run on any thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace zarvo::testing {

template <typename... Args>
class OnceProbe {
 public:
  // A callable that records its call (and its arguments) in this probe.
  auto callback() { return Callable{state_}; }

  int calls() const { return state_->calls.load(); }
  int droppedUncalled() const { return state_->dropped.load(); }
  bool called() const { return calls() > 0; }

  void expectCalledOnce() const {
    EXPECT_EQ(calls(), 1) << "a completion must be called exactly once";
    EXPECT_EQ(droppedUncalled(), 0) << "a completion was destroyed without being called";
  }

  // The arguments of the first call.
  std::tuple<Args...> arguments() const {
    std::lock_guard lock(state_->mutex);
    return *state_->arguments;
  }

 private:
  struct State {
    std::atomic<int> calls{0};
    std::atomic<int> dropped{0};
    std::mutex mutex;
    std::optional<std::tuple<Args...>> arguments;
  };

  struct Callable {
    std::shared_ptr<State> state;
    bool armed = true;  // False once called or moved from.

    explicit Callable(std::shared_ptr<State> s) : state(std::move(s)) {}
    Callable(Callable&& other) noexcept : state(other.state), armed(std::exchange(other.armed, false)) {}
    Callable& operator=(Callable&&) = delete;
    ~Callable() {
      if (armed) state->dropped.fetch_add(1);
    }

    void operator()(Args... args) {
      if (!armed) {
        state->calls.fetch_add(1);  // Called again after its first call: counts as a second call.
        return;
      }
      armed = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->arguments) state->arguments.emplace(std::move(args)...);
      }
      state->calls.fetch_add(1);
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zarvo::testing
