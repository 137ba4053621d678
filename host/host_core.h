// `HostCore`: what one substitute host's context, items and providers share: its
// script, its delivery pool, the record of what it saw, and the count of deliveries it
// still owes.
//
// Every handler the extension gives the host comes through `schedule`, which delivers
// it as the script says (on the pool after a delay, inside the request, or never) and
// counts it until it has run. Each task holds the core strongly. The pool is shut down
// and the withheld handlers and the controller are let go by `SubstituteHost`'s
// destructor, which breaks the cycle that pending handlers (which hold the controller,
// which holds the context, which holds the providers, which hold the core) would
// otherwise form.
//
// Threads: `schedule` and the record from any thread; `presented` and `finished` as
// `SubstituteHost` says.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/delivery_pool.h"
#include "host/host_record.h"
#include "host/host_script.h"
#include "platform/view_controller.h"

namespace zarvo {

// How one handler reaches the extension.
enum class DeliveryTiming {
  onPool,        // On a pool thread, once the delay has passed.
  inTheRequest,  // Inside the request, on the requesting thread, before it returns.
  withheld,      // Never: kept uncalled until the host goes.
};

// Whether the host counts a delivery as owed until it has run, so that `finished` waits
// for it. An open completion that is withheld is not owed: a host that never answers
// is finished all the same.
enum class Owed { untilDelivered, no };

class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  explicit HostCore(HostScript script) : script_(std::move(script)), pool_(script_.deliveryThreads) {}

  const HostScript& script() const { return script_; }

  // Hands `deliver` (a call of one of the extension's handlers) over as `timing` says.
  // `deliver` and what it holds are released before the delivery counts as done.
  template <std::invocable Deliver>
  void schedule(DeliveryTiming timing, std::chrono::milliseconds delay, Owed owed, Deliver deliver) {
    if (timing == DeliveryTiming::inTheRequest) {
      // Called here and now, counted as any delivery is, with no task to hold it.
      given_.fetch_add(1, std::memory_order_relaxed);
      if (owed == Owed::untilDelivered) owed_.fetch_add(1, std::memory_order_relaxed);
      {
        Deliver call = std::move(deliver);
        std::move(call)();
      }
      delivered(owed);
      return;
    }
    // One closure per delivery: `deliver` is held by value, not wrapped in another
    // type-erased function.
    DeliveryPool::Task task = [core = shared_from_this(), owed, deliver = std::optional(std::move(deliver))]() mutable {
      std::move (*deliver)();
      deliver.reset();
      core->delivered(owed);
    };
    hand(timing, delay, owed, std::move(task));
  }

  // Counts a delivery as owed for as long as the token lives (a program the host waits
  // for before it can deliver), so that the host is not finished meanwhile. Any thread.
  std::shared_ptr<void> owe();

  // Changes the record under its lock.
  template <std::invocable<HostRecord&> Change>
  void record(Change change) {
    std::lock_guard lock(mutex_);
    change(record_);
  }
  // What the host's rules made of the items so far (a copy of that member of the record
  // only). Any thread.
  HostItemChanges itemChangesSoFar() const;
  HostRecord recordSoFar() const;
  // The record, moved out: what is recorded from now on starts a record of its own.
  HostRecord takeRecord();

  void setController(std::shared_ptr<NSViewController> controller);
  // Takes the extension context away from the presented controller.
  void withdrawContext();
  void setPresented();
  bool finished() const;
  // Why the host has no thread to deliver on (`DeliveryPool::cannotStart`), if so.
  std::optional<int> cannotDeliver() const { return pool_.cannotStart(); }

  // Drops every delivery not yet made, uncalled, joins the pool and lets the
  // controller go. Main thread, once.
  void shutDown();

 private:
  using Burst = std::vector<std::pair<DeliveryPool::Clock::time_point, DeliveryPool::Task>>;

  void hand(DeliveryTiming timing, std::chrono::milliseconds delay, Owed owed, DeliveryPool::Task task);
  void flushBurst();
  void delivered(Owed owed);

  const HostScript script_;
  DeliveryPool pool_;
  std::mutex burstMutex_;  // Guards `burst_` and `flushQueued_`.
  Burst burst_;            // Requests of this main-queue turn, not yet given to the pool.
  bool flushQueued_ = false;
  // Counted without the lock, which every delivery would otherwise take on its way out.
  std::atomic<std::int64_t> given_{0};
  std::atomic<std::int64_t> called_{0};
  std::atomic<std::int64_t> owed_{0};
  std::atomic<bool> presented_{false};
  mutable std::mutex mutex_;  // Guards everything below.
  HostRecord record_;
  std::vector<DeliveryPool::Task> withheld_;
  std::shared_ptr<NSViewController> controller_;
};

}  // namespace zarvo
