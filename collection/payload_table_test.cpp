// The join's table: which slots hold a payload is told apart from what they hold, so
// an empty text that a load gave is kept where an empty slot is left out.
#include "collection/payload_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zarvo {
namespace {

TEST(PayloadTableTest, TakesWhatWasStoredInIndexOrderAndNothingElse) {
  struct Store {
    std::int64_t index;
    Payload payload;
  };
  struct Case {
    const char* name;
    std::size_t slots;
    std::vector<Store> stores;
    std::vector<Payload> taken;
  };
  const Case cases[] = {
      {"no slot", 0, {}, {}},
      {"no payload stored", 3, {}, {}},
      {"an empty text is a payload", 2, {{1, Payload::text("")}}, {Payload::text("")}},
      {"stored out of order, gaps closed",
       5,
       {{4, Payload::link("https://example.com/")}, {0, Payload::file("/a")}, {2, Payload::text("t")}},
       {Payload::file("/a"), Payload::text("t"), Payload::link("https://example.com/")}},
      {"the last store of a slot holds",
       2,
       {{0, Payload::text("first")}, {0, Payload::text("second")}},
       {Payload::text("second")}},
      {"every slot, the last one included",
       3,
       {{2, Payload::text("c")}, {1, Payload::text("b")}, {0, Payload::text("a")}},
       {Payload::text("a"), Payload::text("b"), Payload::text("c")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadTable table(c.slots);
    for (const Store& store : c.stores) table.store(store.index, store.payload);
    EXPECT_EQ(table.takeInIndexOrder(), c.taken);
    EXPECT_TRUE(table.takeInIndexOrder().empty()) << "the table is empty once taken";
  }
}

}  // namespace
}  // namespace zarvo
