/*
 * Checks a table of numbered pointer, int and pid slots: what a new one holds, what storing and
 * reading return, what an index past the end does, and which pointers its destructor hands to a
 * cleanup function. That function records its calls in two file-wide variables, so the test using
 * it resets them before the table is built and reads them after its scope has closed.
 */
#include "common/unx/anchor.h"

#include <gtest/gtest.h>

namespace {

int cleanUpCalls = 0;
void* cleanedUp = nullptr;
void countCleanUp(void* p) {
  ++cleanUpCalls;
  cleanedUp = p;
}

TEST(DccAnchor, FreshAnchorIsEmpty) {
  DccAnchor a;
  for (unsigned i = 0; i < ANCHOR_PTR_SLOTS; ++i) EXPECT_EQ(a.get(i), nullptr) << i;
  for (unsigned i = 0; i < ANCHOR_INT_SLOTS; ++i) EXPECT_EQ(a.getInt(i), -1) << i;
  for (unsigned i = 0; i < ANCHOR_PID_SLOTS; ++i) EXPECT_EQ(a.getPid(i), -1) << i;
}

TEST(DccAnchor, StoreAndGetEverySlotKind) {
  DccAnchor a;
  int threadMgr = 0, optMgr = 0, last = 0;
  EXPECT_EQ(a.store(ANCHOR_THREAD_MGR, &threadMgr), -1);  // -1 even when stored
  EXPECT_EQ(a.store(ANCHOR_OPTION_MGR, &optMgr, 0, nullptr, 0), -1);
  EXPECT_EQ(a.store(63, &last), -1);
  EXPECT_EQ(a.get(ANCHOR_THREAD_MGR), &threadMgr);
  EXPECT_EQ(a.get(ANCHOR_OPTION_MGR), &optMgr);
  EXPECT_EQ(a.get(63), &last);

  EXPECT_EQ(a.storeInt(0, 42), 0);
  EXPECT_EQ(a.storeInt(9, -7), 0);
  EXPECT_EQ(a.storePid(0, 1234), 0);
  EXPECT_EQ(a.storePid(9, 99), 0);
  EXPECT_EQ(a.getInt(0), 42);
  EXPECT_EQ(a.getInt(9), -7);
  EXPECT_EQ(a.getPid(0), 1234);
  EXPECT_EQ(a.getPid(9), 99);
  EXPECT_EQ(a.getInt(1), -1);

  // Overwriting a slot replaces its pointer.
  a.store(63, nullptr);
  EXPECT_EQ(a.get(63), nullptr);
}

TEST(DccAnchor, IndexAboveLimit) {
  DccAnchor a;
  int x = 0;
  // store returns -1 for accepted indexes as well, so only the get calls below can show that these
  // two were refused.
  EXPECT_EQ(a.store(64, &x), -1);
  EXPECT_EQ(a.store(1000, &x, 1, countCleanUp, 0), -1);
  EXPECT_EQ(a.get(64), nullptr);
  EXPECT_EQ(a.get(~0u), nullptr);
  EXPECT_EQ(a.storeInt(10, 5), -1);
  EXPECT_EQ(a.storePid(10, 5), -1);
  EXPECT_EQ(a.getInt(10), -1);
  EXPECT_EQ(a.getPid(10), -1);
  // Nothing spilled into the neighbouring slots.
  EXPECT_EQ(a.get(63), nullptr);
  EXPECT_EQ(a.getInt(9), -1);
  EXPECT_EQ(a.getPid(9), -1);
}

TEST(DccAnchor, DestructorCleansOnlyOwnedSlotsWithCleanUp) {
  cleanUpCalls = 0;
  cleanedUp = nullptr;
  int owned = 0, notOwned = 0, plain = 0;
  {
    DccAnchor a;
    // Slot 3 alone has the owner flag, a pointer and a function; slot 4 lacks the flag, 5 the
    // pointer, 6 and 7 the function, and 64 is out of range.
    a.store(3, &owned, 1, countCleanUp, 0);
    a.store(4, &notOwned, 0, countCleanUp, 0);
    a.store(5, nullptr, 1, countCleanUp, 0);
    a.store(6, &plain);
    a.store(7, &plain, 1, nullptr, 0);
    a.store(64, &plain, 1, countCleanUp, 0);
  }
  EXPECT_EQ(cleanUpCalls, 1);
  EXPECT_EQ(cleanedUp, &owned);
}

}  // namespace
