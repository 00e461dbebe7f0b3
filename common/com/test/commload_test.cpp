/*
 * Checks how commLoad fills an endpoint's function table from the entries registered for a method
 * number, and when a method's init and end hooks run. Tests register a small table with
 * commSetMethodEntries, load it into endpoints taken from the fixture's pool, and read the results
 * from counters or flags at namespace scope. SetUp resets the counters, while the threaded test
 * resets its own flags. Registered tables belong to the method number and not to an endpoint, so
 * TearDown has to undo them.
 */
#include "common/com/commload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/com/commobj.h"
#include "common/mem/mempool.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

int dummyOpen(Comm_p*) { return 0; }
int dummyRead(Comm_p*, unsigned char*, unsigned) { return 0; }

int initCalls = 0;
int endCalls = 0;
// Gives 42 on the first call after SetUp and 0 on later ones, so a 42 from commLoad proves that
// the init's own result is passed on.
int countingInit(int) { return ++initCalls == 1 ? 42 : 0; }
int countingEnd(int) {
  ++endCalls;
  return 0;
}

class CommLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    initCalls = endCalls = 0;
    pool = rvqpCreate(4, "commload_test", __LINE__);
    ASSERT_GE(pool, 0);
  }
  void TearDown() override {
    for (int m : {COMM_TCPIP, COMM_SHM, COMM_INPROCESS, COMM_TCPIP6})
      commSetMethodEntries(m, nullptr);
    commInitGlobalFuncTable();
    rvqpDestroy(pool, "commload_test", __LINE__);
  }
  Comm_p* endpoint() {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    return c;
  }
  int pool = -1;
};

TEST_F(CommLoadTest, NumbersThatAreNoLoadableMethodGive156AndClearTheTable) {
  for (int m : {0, 2, 4, 7, -1}) {
    Comm_p* c = endpoint();
    // Filled beforehand so that a null afterwards shows the failed load cleared the entry, not
    // that it was never set.
    c->methods.open = dummyOpen;
    c->methods.read = dummyRead;
    EXPECT_EQ(c->commFunc.commLoad(c, m), RC_UNKNOWN_COMM_METHOD) << m;
    EXPECT_EQ(c->methods.open, nullptr) << m;
    EXPECT_EQ(c->methods.read, nullptr) << m;
    EXPECT_EQ(c->methods.getBuff, nullptr) << m;
  }
  EXPECT_EQ(commSetMethodEntries(2, nullptr), RC_UNKNOWN_COMM_METHOD);
}

TEST_F(CommLoadTest, MethodInitRunsOnceAndItsEndOnceAtShutDown) {
  commMethodTable_t t = {};
  t.init = countingInit;
  t.end = countingEnd;
  t.open = dummyOpen;
  ASSERT_EQ(commSetMethodEntries(COMM_INPROCESS, &t), 0);
  // Both methods share one table and so one pair of counters: two loads of the first method leave
  // initCalls at 1, and the first load of the second makes it 2.
  ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &t), 0);
  Comm_p* a = endpoint();
  Comm_p* b = endpoint();
  EXPECT_EQ(commLoad(a, COMM_INPROCESS), 42);
  EXPECT_EQ(commLoad(b, COMM_INPROCESS), 0);
  EXPECT_EQ(a->method, COMM_INPROCESS);
  EXPECT_EQ(a->methods.open, dummyOpen);
  EXPECT_EQ(a->methods.getBuff, comGetBuff);
  EXPECT_EQ(a->methods.retBuff, comRetBuff);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(commLoad(a, COMM_TCPIP), 0);  // a reload refills; TCP/IP's own first init
  EXPECT_EQ(commLoad(b, COMM_TCPIP), 0);
  EXPECT_EQ(initCalls, 2);
  commGlobalTerminate();
  EXPECT_EQ(endCalls, 2);  // once per method loaded
}

// A thread that loads a method while another thread's first load runs the
// method's init must not get the method back before that init ended.
std::mutex gate;
std::condition_variable gateCv;
bool initRunning = false;
bool secondReturned = false;
std::atomic<bool> initDone{false};

int slowInit(int) {
  std::unique_lock<std::mutex> l(gate);
  initRunning = true;
  gateCv.notify_all();
  // Gives the second loader the chance to overtake; a correct load makes it
  // wait, so this wait ends by its bound.
  gateCv.wait_for(l, std::chrono::milliseconds(300), [] { return secondReturned; });
  initDone = true;
  return 0;
}

TEST_F(CommLoadTest, SecondLoaderWaitsUntilTheFirstLoadsInitEnded) {
  commMethodTable_t t = {};
  t.init = slowInit;
  ASSERT_EQ(commSetMethodEntries(COMM_SHM, &t), 0);
  initRunning = secondReturned = false;
  initDone = false;
  Comm_p* a = endpoint();
  Comm_p* b = endpoint();
  bool sawInitDone = false;
  std::thread first([&] { commLoad(a, COMM_SHM); });
  {
    std::unique_lock<std::mutex> l(gate);
    // The second loader may start only once the first is inside the init; otherwise it could
    // become the first loader itself and the test would prove nothing.
    gateCv.wait(l, [] { return initRunning; });
  }
  std::thread second([&] {
    commLoad(b, COMM_SHM);
    // Read before secondReturned is set: that flag releases slowInit, which then sets initDone, so
    // reading later could hide an early return.
    sawInitDone = initDone;
    std::lock_guard<std::mutex> l(gate);
    secondReturned = true;
    gateCv.notify_all();
  });
  first.join();
  second.join();
  EXPECT_TRUE(sawInitDone);
}

}  // namespace
