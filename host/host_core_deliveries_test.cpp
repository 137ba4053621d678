// How the host's core hands the extension's handlers back and when it counts itself
// finished: each timing, owed or not, asked on the main thread (which gathers a turn's
// requests for the pool) or on another; what is withheld is let go uncalled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "host/host_core.h"
#include "platform/main_queue.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

TEST(HostCoreTest, EachDeliveryComesAsItsTimingSaysAndOnlyWhatIsOwedKeepsTheHostUnfinished) {
  struct Case {
    const char* name;
    DeliveryTiming timing;
    std::chrono::milliseconds delay;
    Owed owed;
    bool fromAnotherThread;
    bool calledInTheRequest;  // Before `schedule` returns.
    bool finishedAtOnce;      // Once presented, before the delivery has come.
    bool called;              // In the end, before the host shuts down.
  };
  const Case cases[] = {
      {"on the pool, owed", DeliveryTiming::onPool, 0ms, Owed::untilDelivered, false, false, false, true},
      {"on the pool, owed, asked on another thread", DeliveryTiming::onPool, 0ms, Owed::untilDelivered, true, false,
       false, true},
      {"on the pool, after a delay, owed", DeliveryTiming::onPool, 1ms, Owed::untilDelivered, false, false, false,
       true},
      {"on the pool, not owed", DeliveryTiming::onPool, 0ms, Owed::no, false, false, true, true},
      {"in the request, owed", DeliveryTiming::inTheRequest, 0ms, Owed::untilDelivered, false, true, true, true},
      {"in the request, asked on another thread", DeliveryTiming::inTheRequest, 0ms, Owed::untilDelivered, true, true,
       true, true},
      {"withheld, not owed", DeliveryTiming::withheld, 0ms, Owed::no, false, false, true, false},
      {"withheld, owed", DeliveryTiming::withheld, 0ms, Owed::untilDelivered, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = std::make_shared<HostCore>(HostScript{.deliveryThreads = 2});
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto held = std::make_shared<int>(0);  // What the handler holds, as a completion holds the run.
    const std::weak_ptr<int> heldByTheHandler = held;
    auto ask = [&] {
      core->schedule(c.timing, c.delay, c.owed, [calls, held = std::move(held)] {
        calls->fetch_add(1);
        calls->notify_all();
      });
    };
    if (c.fromAnotherThread) {
      std::thread(ask).join();
    } else {
      ask();
    }
    if (c.timing != DeliveryTiming::onPool) {
      EXPECT_EQ(calls->load(), c.calledInTheRequest ? 1 : 0);
    }
    EXPECT_FALSE(core->finished()) << "not before it is presented";
    core->setPresented();
    if (c.finishedAtOnce) {
      EXPECT_TRUE(core->finished());
    }
    MainQueue::shared().runUntilIdle();  // The main thread's turn ends: its requests go to the pool.
    if (c.called) {
      calls->wait(0);
      MainQueue::shared().runUntil([&] { return core->finished(); });
      if (c.owed == Owed::untilDelivered) {
        EXPECT_TRUE(heldByTheHandler.expired()) << "let go before it counts as delivered";
      }
    } else {
      EXPECT_EQ(core->finished(), c.owed == Owed::no);
    }
    core->shutDown();
    EXPECT_EQ(calls->load(), c.called ? 1 : 0) << "what was withheld is never called";
    const HostRecord record = core->recordSoFar();
    EXPECT_EQ(record.handlersGiven, 1);
    EXPECT_EQ(record.handlersCalled, c.called ? 1 : 0);
    MainQueue::shared().runUntilIdle();
    EXPECT_TRUE(heldByTheHandler.expired()) << "and let go once the host shuts down";
  }
}

// A program the host waits for keeps it unfinished for as long as its token lives, and
// the requests of one turn on the main thread all reach the pool.
TEST(HostCoreTest, ATokenOwedAndATurnsRequestsKeepTheHostUnfinishedUntilAllAreDone) {
  auto core = std::make_shared<HostCore>(HostScript{.deliveryThreads = 2});
  core->setPresented();
  EXPECT_TRUE(core->finished()) << "presented and owing nothing";
  std::shared_ptr<void> token = core->owe();
  EXPECT_FALSE(core->finished());
  auto calls = std::make_shared<std::atomic<int>>(0);
  constexpr int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    core->schedule(DeliveryTiming::onPool, 0ms, Owed::untilDelivered, [calls] {
      calls->fetch_add(1);
      calls->notify_all();
    });
  }
  MainQueue::shared().runUntilIdle();
  for (int seen; (seen = calls->load()) != kRequests;) calls->wait(seen);
  core->shutDown();  // Every delivery made: the pool's threads are joined.
  EXPECT_FALSE(core->finished()) << "the token is still owed";
  token.reset();
  EXPECT_TRUE(core->finished());
  EXPECT_EQ(core->takeRecord().handlersCalled, kRequests);
}

}  // namespace
}  // namespace zarvo
