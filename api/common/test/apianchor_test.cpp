#include "api/common/apianchor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

// Switches the process to multithread mode for one case and back after it.
struct MultiThreadMode {
  MultiThreadMode() { psSetThreadMode(1); }
  ~MultiThreadMode() { psSetThreadMode(0); }
};

S_DSANCHOR* create() {
  S_DSANCHOR* a = nullptr;
  EXPECT_EQ(anCreateAnchor(&a), 0);
  return a;
}

TEST(ApiHandles, NumberFromOneGrowWhileAliveAndRestartWhenEmpty) {
  MultiThreadMode mt;
  S_DSANCHOR* a1 = create();
  S_DSANCHOR* a2 = create();
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a1->handle, 1u);
  EXPECT_EQ(a2->handle, 2u);
  EXPECT_EQ(a1->data->state, AN_ST_IDLE);
  EXPECT_EQ(a1->data->pending, 0);
  EXPECT_EQ(anDeleteAnchor(1), 0);
  S_DSANCHOR* a3 = create();
  EXPECT_EQ(a3->handle, 3u);
  // The head went: its successor is found and deleted like any other.
  EXPECT_EQ(anDeleteAnchor(3), 0);
  EXPECT_EQ(anDeleteAnchor(2), 0);
  EXPECT_FALSE(anAnyAnchor());
  S_DSANCHOR* again = create();
  EXPECT_EQ(again->handle, 1u);
  EXPECT_EQ(anDeleteAnchor(1), 0);
}

TEST(ApiHandles, UnknownEndedOrZeroHandleIs2014) {
  MultiThreadMode mt;
  S_DSANCHOR* found = nullptr;
  EXPECT_EQ(anFindAnchor(0, &found), RC_API_INVALID_HANDLE);
  EXPECT_EQ(anFindAnchor(7, &found), RC_API_INVALID_HANDLE);
  create();
  create();
  ASSERT_EQ(anDeleteAnchor(2), 0);
  // Ended twice, or used after its end: the number is gone from the list.
  EXPECT_EQ(anDeleteAnchor(2), RC_API_INVALID_HANDLE);
  EXPECT_EQ(anFindAnchor(2, &found), RC_API_INVALID_HANDLE);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(anFindAnchor(1, &found), 0);
  // A damaged anchor is refused too.
  found->magic = 0;
  S_DSANCHOR* again = nullptr;
  EXPECT_EQ(anFindAnchor(1, &again), RC_API_INVALID_HANDLE);
  found->magic = AN_ANCHOR_MAGIC;
  EXPECT_EQ(anDeleteAnchor(1), 0);
}

TEST(ApiHandles, SingleThreadModeAllowsOneHandle) {
  psSetThreadMode(0);
  S_DSANCHOR* a = create();
  S_DSANCHOR* b = nullptr;
  EXPECT_EQ(anCreateAnchor(&b), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
  EXPECT_NE(create(), nullptr);
  EXPECT_EQ(anDeleteAnchor(1), 0);
}

// The call table as the interface defines it: per state, the events it
// allows with their next states, in the table's order.
const std::vector<std::pair<int, const char*>> kAllowed = {
    {9, "3:11 21:1 41:16 18:9 6:9 22:9 5:9 4:10 1:2 2:6 26:9 28:9 33:9 34:9 36:9 37:9 29:9 30:9 31:9"},
    {10, "3:12 21:1 41:16 18:10 6:10 22:10 5:10 4:10 1:3 2:7 26:10 28:10 33:10 34:10 36:10 37:10 "
         "29:10 30:10 31:10"},
    {11, "4:12 12:9 7:11 41:16 21:1 24:9 32:11 38:11 40:14 39:11 35:11"},
    {14, "12:9 41:16 21:1"},
    {12, "4:12 7:12 20:8 25:12 12:10 24:10 41:16 21:1 32:12 40:15 38:12"},
    {15, "12:10 41:16 21:1"},
    {8, "19:8 35:8 11:12 24:9 41:16 21:1"},
    {2, "15:4 8:9 41:16 21:1 35:2"},
    {3, "15:5 8:10 41:16 21:1 35:2"},
    {4, "13:4 9:2 8:9 41:16 21:1"},
    {5, "13:5 9:3 8:10 41:16 21:1"},
    {6, "14:6 10:9 41:16 21:1"},
    {7, "14:7 10:10 41:16 21:1"},
};

TEST(ApiCallSequence, EveryRowAndEveryCallOutsideTheTable) {
  MultiThreadMode mt;
  S_DSANCHOR* a = create();
  ASSERT_NE(a, nullptr);
  const apiSeqRow* row = sTable;
  int rows = 0;
  for (const auto& [state, text] : kAllowed) {
    std::map<int, int> allowed;
    std::istringstream in(text);
    for (std::string pair; in >> pair;) {
      int event = 0, next = 0;
      ASSERT_EQ(sscanf(pair.c_str(), "%d:%d", &event, &next), 2) << pair;
      allowed[event] = next;
      // The table holds the rows in this order.
      EXPECT_EQ(row->state, state);
      EXPECT_EQ(row->event, event);
      EXPECT_EQ(row->next, next);
      ++row;
      ++rows;
    }
    for (int event = 0; event <= 42; ++event) {
      a->data->state = static_cast<uint16_t>(state);
      a->data->pending = 0;
      int rc = anRunStateMachine(a, static_cast<int16_t>(event));
      auto it = allowed.find(event);
      if (it == allowed.end()) {
        EXPECT_EQ(rc, RC_API_BAD_CALL_SEQUENCE) << state << " " << event;
        EXPECT_EQ(a->data->pending, 0) << state << " " << event;
        EXPECT_EQ(anFinishStateMachine(a), RC_API_NO_PENDING_STATE);
      } else {
        ASSERT_EQ(rc, 0) << state << " " << event;
        // The check only records; the commit moves.
        EXPECT_EQ(a->data->state, state);
        EXPECT_EQ(anFinishStateMachine(a), 0);
        EXPECT_EQ(a->data->state, it->second) << state << " " << event;
        EXPECT_EQ(a->data->pending, 0);
      }
      EXPECT_EQ(a->data->state, it == allowed.end() ? state : it->second);
    }
  }
  EXPECT_EQ(rows, 100);
  EXPECT_EQ(row->state, -1);
  // A state no row has (an ended handle's) allows nothing.
  for (int state : {1, 13, 16}) {
    a->data->state = static_cast<uint16_t>(state);
    EXPECT_EQ(anRunStateMachine(a, AN_EV_TERMINATE), RC_API_BAD_CALL_SEQUENCE);
  }
  EXPECT_EQ(anRunStateMachine(nullptr, AN_EV_TERMINATE), RC_INVALID_PARM);
  EXPECT_EQ(anFinishStateMachine(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
}

TEST(ApiCallSequence, FailedWorkLeavesTheStateAndTheNextCheckOverwritesThePending) {
  MultiThreadMode mt;
  S_DSANCHOR* a = create();
  a->data->state = AN_ST_TXN;
  EXPECT_EQ(anRunStateMachine(a, AN_EV_SEND_OBJ), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(a->data->state, AN_ST_TXN);
  ASSERT_EQ(anRunStateMachine(a, AN_EV_RETENTION_EVENT), 0);  // work fails: no commit
  ASSERT_EQ(anRunStateMachine(a, AN_EV_BIND_MC), 0);
  ASSERT_EQ(anFinishStateMachine(a), 0);
  EXPECT_EQ(a->data->state, AN_ST_TXN_MC);
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
}

TEST(ApiLentBuffers, SlotsFromOneAndAFullArrayWaitsForAReturn) {
  MultiThreadMode mt;
  long rc = -1;
  SESSBUFFARRAY* arr = new_sbArray(3, &rc);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(arr->count, 4);
  EXPECT_EQ(arr->free, 3);
  char data[4][8];
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(sbCreateBlock(arr, nullptr, data[i], 8), i);
  EXPECT_EQ(arr->free, 0);
  EXPECT_EQ(sbRemoveBlock(arr, 2, data[1]), RC_API_BUFFER_MISMATCH);
  EXPECT_NE(sbFindBlock(arr, 2, data[2]), nullptr);
  EXPECT_EQ(sbFindBlock(arr, 2, data[1]), nullptr);
  EXPECT_EQ(sbFindBlock(arr, 4, data[2]), nullptr);
  EXPECT_EQ(sbFindBlock(arr, 0, nullptr), nullptr);

  std::atomic<int> got{-1};
  std::thread waiter([&] { got = sbCreateBlock(arr, nullptr, data[0], 8); });
  // The waiter can only finish once a buffer comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), -1);
  EXPECT_EQ(sbRemoveBlock(arr, 2, data[2]), 0);
  waiter.join();
  EXPECT_EQ(got.load(), 2);
  delete_sbArray(arr);
}

TEST(ApiLentBuffers, CountsOutsideOneTo127AreRefused) {
  long rc = 0;
  EXPECT_EQ(new_sbArray(0, &rc), nullptr);
  EXPECT_EQ(rc, RC_INVALID_PARM);
  EXPECT_EQ(new_sbArray(static_cast<char>(-1), &rc), nullptr);
  SESSBUFFARRAY* arr = new_sbArray(127, &rc);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->count, 128);
  delete_sbArray(arr);
}

TEST(ApiLentBuffers, AFullArrayInSingleThreadModeGivesNoBuffer) {
  psSetThreadMode(0);
  long rc = 0;
  SESSBUFFARRAY* arr = new_sbArray(1, &rc);
  ASSERT_NE(arr, nullptr);
  char data[8];
  EXPECT_EQ(sbCreateBlock(arr, nullptr, data, 8), 1);
  EXPECT_EQ(sbCreateBlock(arr, nullptr, data, 8), 0);
  delete_sbArray(arr);
}

}  // namespace
