/*
 * Runs a bounded producer/consumer queue through the function pointers stored in its object, each
 * call passing the object again as its first argument. Entries are integers cast to pointers, so
 * their order can be checked without allocating anything. Where a producer has to be seen
 * blocking, a second thread inserts while the test thread polls a counter fed by the queue's trace
 * lines, and a take then releases it. The trace flag, the line writer and that counter are
 * process-wide, so the fixture resets the first two after each test.
 */
#include "common/ut/fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/testsupport/threadutil.h"
#include "common/thrd/psthread.h"
#include "common/ut/trace.h"

namespace {

// The value is never dereferenced. Use numbers above 0: E(0) is null, which drain() takes for an
// empty queue.
void* E(uintptr_t v) { return reinterpret_cast<void*>(v); }
void* const DT = FIFO_DEATH_TOKEN;

// Counts the queue's "producer is waiting" trace lines: a producer that wrote
// one holds the producer lock until it waits, so a consumer's post after it
// is never lost.
std::atomic<int> producerWaits{0};
// Looks at the format text alone, so the arguments need not be read or formatted.
int countingWriter(const char*, unsigned, const char* fmt, va_list) {
  if (strstr(fmt, "Producer is waiting") != nullptr) producerWaits++;
  return 0;
}

class Fifo : public ::testing::Test {
 protected:
  fifoObject* q = nullptr;

  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override {
    TR_FIFO = 0;
    trSetLineWriter(trVPrintf);
    deletefifoObject(q);
  }

  // Call this before the producer thread starts. The counter is cleared before tracing goes on, so
  // a wait line from an earlier test cannot satisfy the poll.
  void watchProducerWaits() {
    producerWaits = 0;
    trSetLineWriter(countingWriter);
    TR_FIFO = 1;
  }

  // Inserts on the calling thread, so the entries must fit: with no consumer running, a blocked
  // insert would never return.
  void fill(const std::vector<void*>& entries) {
    for (void* e : entries) ASSERT_EQ(q->fifoQinsert(q, e), 0);
  }

  // Takes every entry without waiting.
  std::vector<void*> drain() {
    std::vector<void*> out;
    // The limit ends the loop even if the queue never reports that it is empty.
    for (int i = 0; i < 100000; ++i) {
      // Starts as non-null, so a null afterwards was written by the call itself.
      void* e = E(1);
      EXPECT_EQ(q->fifoQFlushing(q, &e), 0);
      if (e == nullptr) break;
      out.push_back(e);
    }
    return out;
  }
};

TEST_F(Fifo, NewQueueIsEmptyWithItsDefaults) {
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0);
  EXPECT_EQ(q->fifoQreturnIndex0(q), nullptr);
  EXPECT_EQ(q->fifoQreturnMaxQSize(q), FIFO_DEFAULT_MAX);
  EXPECT_EQ(q->fifoQreturnWaitTime(q), 0);
  // The private part lies directly behind the public object, in the same block.
  EXPECT_EQ(q->priv, reinterpret_cast<fifoPrivate*>(q + 1));
  // The change calls add to the present value: +3 and then -5 leave the default less 2. The wait
  // time below goes the same way, 0 - 7 + 3 = -4.
  q->fifoQchangeMaxQSize(q, 3);
  q->fifoQchangeMaxQSize(q, -5);
  EXPECT_EQ(q->fifoQreturnMaxQSize(q), FIFO_DEFAULT_MAX - 2);
  q->fifoQchangeWaitTime(q, -7);
  q->fifoQchangeWaitTime(q, 3);
  EXPECT_EQ(q->fifoQreturnWaitTime(q), -4);
  deletefifoObject(nullptr);
}

TEST_F(Fifo, MaximumTwoHoldsThreeAndBlocksTheFourthUntilATake) {
  // Since the call adds, this difference makes the maximum exactly 2. An insert waits only when
  // the count is already above the maximum: the third finds 2 entries and passes, the fourth finds
  // 3 and waits.
  q->fifoQchangeMaxQSize(q, 2 - FIFO_DEFAULT_MAX);
  fill({E(1), E(2), E(3)});
  watchProducerWaits();
  std::atomic<int> rc{-1};
  std::thread producer([&] { rc = q->fifoQinsert(q, E(4)); });
  ASSERT_TRUE(testsupport::waitUntil([] { return producerWaits.load() > 0; }));
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 3);

  void* e = nullptr;
  ASSERT_EQ(q->fifoQget(q, &e), 0);
  EXPECT_EQ(e, E(1));
  producer.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_LE(q->fifoQreturnWaitTime(q), 0);
  EXPECT_EQ(drain(), (std::vector<void*>{E(2), E(3), E(4)}));
}

TEST_F(Fifo, PushAndInsertBeforeDeathTokenIgnoreTheMaximum) {
  q->fifoQchangeMaxQSize(q, -FIFO_DEFAULT_MAX);  // maximum 0
  fill({E(1)});
  // Both pushes go to the front whatever their last argument: 9 lands before 1, then 8 before 9.
  EXPECT_EQ(q->fifoQpush(q, E(9), 1), 0);
  EXPECT_EQ(q->fifoQpush(q, E(8), 0), 0);
  EXPECT_EQ(q->fifoQinsertB4DT(q, E(2)), 0);
  EXPECT_EQ(q->fifoQreturnIndex0(q), E(8));
  EXPECT_EQ(drain(), (std::vector<void*>{E(8), E(9), E(1), E(2)}));
}

TEST_F(Fifo, InsertBeforeDeathTokenKeepsTheTokensLast) {
  fill({E(1), E(2), DT, E(3), DT});
  // The new entry takes the place of the first token, and that token moves to the end. 3 was
  // queued behind it and is now taken before both tokens.
  ASSERT_EQ(q->fifoQinsertB4DT(q, E(9)), 0);
  EXPECT_EQ(drain(), (std::vector<void*>{E(1), E(2), E(9), E(3), DT, DT}));
}

// Consumers end on the death token; every entry queued before it, and every
// entry put before it later, is taken first.
TEST_F(Fifo, ConsumersTakeEveryEntryAndEndOnTheDeathToken) {
  constexpr int kConsumers = 3;
  constexpr uintptr_t kEntries = 3000;
  // Each consumer writes only its own element, so no lock is needed. The test reads them after the
  // joins.
  std::vector<std::vector<uintptr_t>> taken(kConsumers);
  std::vector<int> endRc(kConsumers, -1);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&, c] {
      for (;;) {
        void* e = nullptr;
        int rc = q->fifoQget(q, &e);
        if (rc != 0 || e == DT) {
          endRc[c] = rc;
          return;
        }
        taken[c].push_back(reinterpret_cast<uintptr_t>(e));
      }
    });
  for (uintptr_t i = 1; i <= kEntries; ++i) ASSERT_EQ(q->fifoQinsert(q, E(i)), 0);
  // A consumer takes one token and stops, so there must be as many tokens as consumers, or a join
  // would hang.
  for (int c = 0; c < kConsumers; ++c) ASSERT_EQ(q->fifoQinsert(q, DT), 0);
  for (std::thread& t : consumers) t.join();

  std::vector<int> seen(kEntries + 1, 0);
  for (int c = 0; c < kConsumers; ++c) {
    EXPECT_EQ(endRc[c], 0);
    // A single consumer sees rising numbers because entries leave in insertion order. Nothing is
    // promised about the order between consumers.
    for (size_t k = 1; k < taken[c].size(); ++k) EXPECT_LT(taken[c][k - 1], taken[c][k]);
    for (uintptr_t v : taken[c]) seen[v]++;
  }
  for (uintptr_t i = 1; i <= kEntries; ++i) EXPECT_EQ(seen[i], 1) << i;
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0);
}

TEST_F(Fifo, WaitWokenByAPostOnAnEmptyQueueGivesNull) {
  int waitRc = -1, takeRc = -1;
  void* e = E(1);
  // The wait returns holding the consumer lock: the take is the same thread's.
  std::thread consumer([&] {
    waitRc = q->fifoQgetNextWait(q, 1);
    if (waitRc == 0) takeRc = q->fifoQgetNext(q, &e);
  });
  // The post may come before the consumer waits. It is not lost, because the posted flag stays set
  // until a consumer uses it.
  ASSERT_EQ(q->fifoQpostConsumer(q), 0);
  consumer.join();
  EXPECT_EQ(waitRc, 0);
  EXPECT_EQ(takeRc, 0);
  EXPECT_EQ(e, nullptr);
}

TEST_F(Fifo, LastTakeClearsCanProceedAndAnInsertSetsIt) {
  fill({E(1)});
  EXPECT_EQ(q->priv->consumer.posted, 1);
  void* e = nullptr;
  ASSERT_EQ(q->fifoQget(q, &e), 0);
  // Were the flag still set here, the next consumer would not wait on the empty queue.
  EXPECT_EQ(q->priv->consumer.posted, 0);

  std::thread consumer([&] { EXPECT_EQ(q->fifoQget(q, &e), 0); });
  ASSERT_EQ(q->fifoQinsert(q, E(2)), 0);
  consumer.join();
  EXPECT_EQ(e, E(2));
}

TEST_F(Fifo, UnlockAfterAWaitLeavesTheEntry) {
  fill({E(1)});
  ASSERT_EQ(q->fifoQgetNextWaitNoTS(q, 0), 0);
  // The wait returned with the consumer lock held and nothing taken, so this call has to give the
  // lock back.
  EXPECT_EQ(q->fifoQgetNextUnlock(q), 0);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 1);
  EXPECT_EQ(q->fifoQreturnIndex0(q), E(1));
  q->fifoQdump(q);
}

// The balance is measured, so only its sign and bounds are exact: a blocked
// producer lowers it by at most the time it was blocked, a starved consumer
// raises it by at most the time it starved; each is held for 250 ms.
TEST_F(Fifo, WaitsMoveTheBalanceByTheirLength) {
  q->fifoQchangeMaxQSize(q, -FIFO_DEFAULT_MAX);
  fill({E(1)});
  watchProducerWaits();
  // Taken before the thread starts, so the window is at least as long as the wait measured inside
  // it. The extra 1 in the bounds allows for rounding to milliseconds.
  auto t0 = testsupport::Clock::now();
  std::thread producer([&] { EXPECT_EQ(q->fifoQinsert(q, E(2)), 0); });
  ASSERT_TRUE(testsupport::waitUntil([] { return producerWaits.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  void* e = nullptr;
  ASSERT_EQ(q->fifoQget(q, &e), 0);
  producer.join();
  long long window = testsupport::msSince(t0);
  int producerBalance = q->fifoQreturnWaitTime(q);
  EXPECT_LT(producerBalance, 0);  // how much below 0 depends on the scheduler
  EXPECT_GE(producerBalance, -window - 1);

  ASSERT_EQ(q->fifoQget(q, &e), 0);  // empty again
  // Adds the opposite amount, so that the consumer's part starts from a balance of 0.
  q->fifoQchangeWaitTime(q, -producerBalance);
  t0 = testsupport::Clock::now();
  std::thread consumer([&] { EXPECT_EQ(q->fifoQget(q, &e), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_EQ(q->fifoQinsert(q, E(3)), 0);
  consumer.join();
  window = testsupport::msSince(t0);
  EXPECT_GE(q->fifoQreturnWaitTime(q), 0);
  EXPECT_LE(q->fifoQreturnWaitTime(q), window + 1);
  EXPECT_EQ(e, E(3));
}

}  // namespace
