#include "common/thrd/pktsd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"

namespace {

// What the recording clean-ups saw, in call order.
std::mutex seenMutex;
std::vector<std::pair<int, void*>> seen;  // (tag, value)
std::atomic<int> inCleanUpSeen{-1};

void ignoreValue(void*) {}

template <int Tag>
void record(void* value) {
  std::lock_guard<std::mutex> g(seenMutex);
  seen.emplace_back(Tag, value);
}

void recordInCleanUp(void*) { inCleanUpSeen = pkTSD_inCleanUp(psThreadSelf()); }

// The row holding value under key, or -1.
int rowHolding(unsigned key, void* value) {
  for (unsigned r = 0; r < TSD_MAX_THREADS; ++r)
    if (pkTSD_getGivenIndex(key, r) == value) return static_cast<int>(r);
  return -1;
}

using testsupport::inChild;

unsigned key0(tsdCleanUp_t fn) {
  unsigned k = 99;
  return pkTSD_key_create(&k, fn, 0) == 0 ? k : 99;
}

template <class F>
void onThread(F f) {
  std::thread t(f);
  t.join();
}

// The table is process-wide: every test starts with all keys free and leaves
// every row and key free again.
class Tsd : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    ASSERT_EQ(pkTSDinit(), 0);
    ASSERT_EQ(pkTSD_anyRowHeld(), 0) << "an earlier test left a row held";
    seen.clear();
    // Key 0 gets a clean-up, as the thread manager's descriptor key has one: a
    // key-0 value left behind would keep its row from ever being reused.
    ASSERT_EQ(key(ignoreValue), 0u);
  }
  void TearDown() override {
    pkTSD_callCleanUps();
    pkTSDfinalCleanUps();
    psSetThreadMode(0);
  }
  unsigned key(tsdCleanUp_t fn = nullptr) {
    unsigned k = 99;
    EXPECT_EQ(pkTSD_key_create(&k, fn, 0), 0);
    return k;
  }
};

TEST_F(Tsd, KeysRunOutAtTwentyAndFinalCleanUpFreesThem) {
  for (unsigned i = 1; i < TSD_MAX_KEYS; ++i) EXPECT_EQ(key(), i);
  unsigned k = 99;
  EXPECT_EQ(pkTSD_key_create(&k, nullptr, 0), -1);
  EXPECT_EQ(k, 99u);
  pkTSDfinalCleanUps();
  EXPECT_EQ(key(), 0u);
}

TEST_F(Tsd, BadKeysAndRowsAreRefused) {
  unsigned k = key();
  EXPECT_EQ(pkTSD_registerCleanUp(k, record<1>, 0), 0);
  EXPECT_EQ(pkTSD_registerCleanUp(k + 1, record<1>, 0), -1);  // not in use
  EXPECT_EQ(pkTSD_registerCleanUp(TSD_MAX_KEYS, record<1>, 0), -1);
  EXPECT_EQ(pkTSD_setspecific(TSD_MAX_KEYS, &k), -1);
  EXPECT_EQ(pkTSD_getspecific(TSD_MAX_KEYS), nullptr);
  ASSERT_EQ(pkTSD_setspecific(k, &k), 0);
  const int row = rowHolding(k, &k);
  ASSERT_GE(row, 0);
  EXPECT_EQ(pkTSD_getGivenIndex(TSD_MAX_KEYS, row), nullptr);
  EXPECT_EQ(pkTSD_getGivenIndex(k, TSD_MAX_THREADS), nullptr);
  // The replaced clean-up is the one that runs.
  pkTSD_callCleanUps();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(1, static_cast<void*>(&k)));
}

TEST_F(Tsd, SixtyRowsThenTheNextThreadIsRefused) {
  const unsigned k = key();
  std::atomic<int> stored{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> holders;
  for (unsigned i = 0; i < TSD_MAX_THREADS; ++i) {
    holders.emplace_back([&] {
      if (pkTSD_setspecific(k, &stored) == 0) ++stored;
      while (!go) std::this_thread::yield();
      pkTSD_callCleanUps();
    });
  }
  while (stored.load() < static_cast<int>(TSD_MAX_THREADS)) std::this_thread::yield();
  EXPECT_EQ(pkTSD_anyRowHeld(), 1);
  int late = 0;
  onThread([&] { late = pkTSD_setspecific(k, &late); });
  EXPECT_EQ(late, -1);
  go = true;
  for (auto& t : holders) t.join();
  EXPECT_EQ(pkTSD_anyRowHeld(), 0);
}

TEST_F(Tsd, CleanUpsRunHighToLowAndSkipTheOptionsObject) {
  const unsigned k0 = key(record<0>);
  const unsigned k1 = key(record<1>);
  const unsigned bare = key();  // no clean-up: its value stays
  const unsigned k3 = key(record<3>);
  const unsigned flagKey = key(recordInCleanUp);
  int a = 0, b = 0, c = 0, d = 0;
  clientOptions* savedOptions = optionsP;
  optionsP = reinterpret_cast<clientOptions*>(&d);
  onThread([&] {
    pkTSD_setspecific(k0, &a);
    pkTSD_setspecific(k1, &b);
    pkTSD_setspecific(bare, &c);
    pkTSD_setspecific(k3, optionsP);
    pkTSD_setspecific(flagKey, &a);
    pkTSD_callCleanUps();
  });
  optionsP = savedOptions;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(1, static_cast<void*>(&b)));
  EXPECT_EQ(seen[1], std::make_pair(0, static_cast<void*>(&a)));
  EXPECT_EQ(inCleanUpSeen.load(), 1);
  // The options object was cleared without a clean-up; the bare value stayed.
  EXPECT_EQ(rowHolding(k3, &d), -1);
  EXPECT_GE(rowHolding(bare, &c), 0);
}

// A key-0 value without a clean-up holds its row for good: in a child process.
TEST_F(Tsd, RowWithKeyZeroLeftIsNeverReused) {
  const int rc = inChild([] {
    pkTSDfinalCleanUps();
    const unsigned k0 = key0(nullptr);
    const unsigned other = key0(nullptr);
    if (k0 != 0) return 1;
    int held = 0, mine = 0;
    onThread([&] {
      pkTSD_setspecific(k0, &held);
      pkTSD_callCleanUps();
    });
    const int heldRow = rowHolding(k0, &held);
    if (heldRow < 0) return 2;
    onThread([&] {
      pkTSD_setspecific(other, &mine);
      pkTSD_callCleanUps();
    });
    const int otherRow = rowHolding(other, &mine);
    if (otherRow < 0 || otherRow == heldRow) return 3;
    if (pkTSD_anyRowHeld() != 0) return 4;  // thread ids are given up all the same
    pkTSDfinalCleanUps();                   // a value without clean-up stays even then
    return pkTSD_getGivenIndex(k0, heldRow) == &held ? 0 : 5;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Tsd, ReusedRowDoesNotHandOverTheFormerThreadsValues) {
  const unsigned bare = key();
  const unsigned other = key();
  int stale = 0;
  onThread([&] {
    pkTSD_setspecific(bare, &stale);
    pkTSD_callCleanUps();
  });
  ASSERT_GE(rowHolding(bare, &stale), 0);
  void* inherited = &stale;
  onThread([&] {
    pkTSD_setspecific(other, &inherited);
    inherited = pkTSD_getspecific(bare);
    pkTSD_callCleanUps();
  });
  EXPECT_EQ(inherited, nullptr);
}

TEST_F(Tsd, OwnValuesAndFlags) {
  const unsigned k = key();
  int v = 0;
  std::atomic<psThreadId_t> other{0};
  std::atomic<bool> marked{false}, done{false};
  std::thread t([&] {
    other = psThreadSelf();
    EXPECT_EQ(pkTSD_getspecific(k), nullptr);  // no row yet
    pkTSD_setDonotSignal();                    // nothing without a row
    EXPECT_EQ(pkTSD_DonotSignal(psThreadSelf()), 0);
    pkTSD_setspecific(k, &v);
    EXPECT_EQ(pkTSD_getspecific(k), &v);
    EXPECT_EQ(pkTSD_getrelatedTSD(k), &v);
    marked = true;
    while (!done) std::this_thread::yield();
    pkTSD_callCleanUps();
  });
  while (!marked) std::this_thread::yield();
  EXPECT_EQ(pkTSD_getspecific(k), nullptr);  // the main thread has its own
  EXPECT_EQ(pkTSD_DonotSignal(other), 0);
  pkTSD_setDonotSignalID(other);
  EXPECT_EQ(pkTSD_DonotSignal(other), 1);
  EXPECT_EQ(pkTSD_inCleanUp(other), 0);
  EXPECT_EQ(pkTSD_DonotSignal(psThreadSelf()), 0);
  done = true;
  t.join();
}

// A thread that ends without its clean-ups keeps its row for good, so this
// runs in a child process.
TEST_F(Tsd, FinalCleanUpsEmptyEveryRow) {
  const int rc = inChild([] {
    pkTSDfinalCleanUps();
    const unsigned k0 = key0(record<0>);
    const unsigned k1 = key0(record<1>);
    const unsigned plain = key0(pkTSD_deleteTSD);
    int a = 0, b = 0;
    pkTSD_setspecific(k1, &b);
    void* freed = dsMalloc(16);
    std::thread([&] {
      pkTSD_setspecific(k0, &a);
      pkTSD_setspecific(plain, freed);
    }).join();
    pkTSDfinalCleanUps();
    if (seen.size() != 2) return 1;
    if (rowHolding(k0, &a) != -1 || rowHolding(k1, &b) != -1) return 2;
    if (rowHolding(plain, freed) != -1) return 3;
    if (key0(nullptr) != 0) return 4;       // keys are free again
    if (pkTSD_anyRowHeld() != 1) return 5;  // the ended thread's id stays
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
