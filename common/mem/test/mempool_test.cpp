#include "common/mem/mempool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/thrd/psthread.h"
#include "common/ut/testflags.h"

namespace {

class MemPool : public ::testing::Test {
 protected:
  void SetUp() override {
    mpDestroyAll();
    mpPoolInit();
  }
  void TearDown() override { mpDestroyAll(); }
};

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

TEST_F(MemPool, HandlesStartAtOneAndTableGrowsWhenFull) {
  std::vector<int> handles;
  for (int i = 1; i <= 519; i++) handles.push_back(rvqpCreate(0, __FILE__, __LINE__));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 519);
  // The first table holds entries 0..519; entry 0 is never handed out.
  int h520 = rvqpCreate(0, __FILE__, __LINE__);
  EXPECT_EQ(h520, 520);
  handles.push_back(h520);
  // A pool made before the growth still works: handles survive the move.
  char* s = mpStrDup(1, "still here");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "still here");
  EXPECT_EQ(mpGetPeakMP(), 520);
  for (int h : handles) rvqpDestroy(h, __FILE__, __LINE__);
  EXPECT_EQ(mpGetPeakMP(), 520);
}

TEST_F(MemPool, DestroyedHandleIsReusedFirst) {
  int a = rvqpCreate(0, __FILE__, __LINE__);
  int b = rvqpCreate(0, __FILE__, __LINE__);
  int c = rvqpCreate(0, __FILE__, __LINE__);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  rvqpDestroy(b, __FILE__, __LINE__);
  EXPECT_EQ(rvqpCreate(0, __FILE__, __LINE__), 2);
  EXPECT_EQ(rvqpCreate(0, __FILE__, __LINE__), 4);
}

TEST_F(MemPool, ItemsAreAlignedAndPackedInChunks) {
  struct Case {
    unsigned incKB;
    int itemsPerChunk;  // 16-byte items in one normal chunk payload
  };
  // Payloads 2032 (k=0), 2028 (k=1) and 8144 (k=8).
  const Case kCases[] = {{0, 2032 / 16}, {1, 2028 / 16}, {8, 8144 / 16}};
  for (const Case& c : kCases) {
    int h = rvqpCreate(c.incKB, __FILE__, __LINE__);
    ASSERT_GT(h, 0);
    char* first = static_cast<char*>(mpAlloc(h, 1));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(aligned16(first));
    char* prev = first;
    for (int i = 1; i < c.itemsPerChunk; i++) {
      char* p = static_cast<char*>(mpAlloc(h, 16));
      ASSERT_EQ(p, prev + 16) << "k=" << c.incKB << " item " << i;
      prev = p;
    }
    // The chunk is used up: the next item comes from a new chunk.
    char* next = static_cast<char*>(mpAlloc(h, 3));
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, prev + 16) << "k=" << c.incKB;
    EXPECT_TRUE(aligned16(next));
    rvqpDestroy(h, __FILE__, __LINE__);
  }
}

TEST_F(MemPool, OddSizesStayAlignedAndIntact) {
  int h = rvqpCreate(0, __FILE__, __LINE__);
  std::vector<std::pair<unsigned char*, unsigned>> items;
  for (unsigned n = 1; n < 300; n += 7) {
    auto* p = static_cast<unsigned char*>(mpAlloc(h, n));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned16(p)) << n;
    memset(p, static_cast<int>(n & 0xff), n);
    items.push_back({p, n});
  }
  for (auto& [p, n] : items)
    for (unsigned i = 0; i < n; i++) ASSERT_EQ(p[i], n & 0xff) << n;
  rvqpDestroy(h, __FILE__, __LINE__);
}

TEST_F(MemPool, LargeItemGetsItsOwnChunkAndSmallOnesStillFit) {
  int h = rvqpCreate(0, __FILE__, __LINE__);
  char* small1 = static_cast<char*>(mpAlloc(h, 16));
  char* big = static_cast<char*>(mpAlloc(h, 5000));
  ASSERT_NE(big, nullptr);
  memset(big, 'x', 5000);
  // The big chunk is full; the first chunk still has the most room.
  char* small2 = static_cast<char*>(mpAlloc(h, 16));
  EXPECT_EQ(small2, small1 + 16);
  rvqpDestroy(h, __FILE__, __LINE__);
}

TEST_F(MemPool, OverrideGivesEveryItemItsOwnChunk) {
  int h = rvqpCreate(0, __FILE__, __LINE__);
  mpPoolOverride();
  char* a = static_cast<char*>(mpAlloc(h, 16));
  char* b = static_cast<char*>(mpAlloc(h, 16));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a + 16);
  rvqpDestroy(h, __FILE__, __LINE__);
}

TEST_F(MemPool, BadCallsReturnNullAndChangeNothing) {
  int h = rvqpCreate(0, __FILE__, __LINE__);
  EXPECT_EQ(mpAlloc(h, 0), nullptr);
  EXPECT_EQ(mpAlloc(0, 8), nullptr);
  EXPECT_EQ(mpAlloc(9999, 8), nullptr);
  EXPECT_EQ(mpAlloc(h + 1, 8), nullptr);  // in range, not in use
  EXPECT_EQ(mpAlloc(h, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(mpStatus(h), 0);  // a refused size does not make the pool full
  EXPECT_EQ(mpStatus(-1), -1);
  EXPECT_EQ(mpStatus(100000), -1);
  EXPECT_EQ(mpStrDup(h, nullptr), nullptr);
  rvqpDestroy(h, __FILE__, __LINE__);
  rvqpDestroy(h, __FILE__, __LINE__);  // already destroyed: nothing happens
  rvqpDestroy(-5, __FILE__, __LINE__);
  EXPECT_EQ(mpAlloc(h, 8), nullptr);
  EXPECT_EQ(rvqpCreate(0, __FILE__, __LINE__), h);
}

TEST_F(MemPool, EmptyStringIsSharedAndAllocatesNothing) {
  int a = rvqpCreate(0, __FILE__, __LINE__);
  int b = rvqpCreate(0, __FILE__, __LINE__);
  char* e1 = mpStrDup(a, "");
  char* e2 = mpStrDup(b, "");
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(e1[0], '\0');
  char* s = mpStrDup(a, "abc");
  char* first = static_cast<char*>(mpAlloc(a, 1));
  EXPECT_EQ(first, s + 16);  // "abc" took the first item of the pool
  EXPECT_STREQ(s, "abc");
}

TEST_F(MemPool, FullPoolStaysFullUntilSomePoolIsDestroyed) {
  // A shared pool cannot get chunks in this process: its first chunk fails.
  int h = rvqpCreate(0, __FILE__, __LINE__);
  int other = rvqpCreate(0, __FILE__, __LINE__);
  mpSetShmPoolBit(h);
  EXPECT_EQ(mpAlloc(h, 8), nullptr);
  EXPECT_EQ(mpStatus(h), 1);
  EXPECT_EQ(mpStatus(other), 0);
  EXPECT_NE(mpAlloc(other, 8), nullptr);
  rvqpDestroy(other, __FILE__, __LINE__);
  EXPECT_EQ(mpStatus(h), 0);
}

TEST_F(MemPool, HashIndexIsSignedByteSum) {
  EXPECT_EQ(computeHashIndex(499, "ab"), (97u + 98u) % 499);
  EXPECT_EQ(computeHashIndex(499, "ab"), computeHashIndex(499, "ba"));
  // Bytes above 127 count as negative values added into an unsigned sum.
  EXPECT_EQ(computeHashIndex(7, "\xff"), static_cast<unsigned>(-1) % 7);
  EXPECT_EQ(computeHashIndex(499, ""), 0u);
}

TEST_F(MemPool, InterningStoresEachNameOnce) {
  int strings = rvqpCreate(0, __FILE__, __LINE__);
  void* t = hsCreateHashTable(0);
  ASSERT_NE(t, nullptr);
  int added = -1;
  char buf[] = "/home/user/file";
  char* p1 = hsHashName(t, strings, buf, &added);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(added, 1);
  EXPECT_NE(p1, buf);
  char* p2 = hsHashName(t, strings, "/home/user/file", &added);
  EXPECT_EQ(p2, p1);
  EXPECT_EQ(added, 0);

  // Same bucket, different names: told apart by comparison.
  char* ab = hsHashName(t, strings, "ab", &added);
  EXPECT_EQ(added, 1);
  char* ba = hsHashName(t, strings, "ba", &added);
  EXPECT_EQ(added, 1);
  EXPECT_NE(ab, ba);
  EXPECT_STREQ(ab, "ab");
  EXPECT_STREQ(ba, "ba");
  EXPECT_EQ(hsHashName(t, strings, "ba", &added), ba);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(hsHashName(t, strings, nullptr, &added), nullptr);

  // Many names in a tiny table: long chains still find each name.
  void* tiny = hsCreateHashTable(3);
  std::set<char*> stored;
  for (int i = 0; i < 200; i++) {
    std::string name = "name" + std::to_string(i);
    stored.insert(hsHashName(tiny, strings, name.c_str(), &added));
    EXPECT_EQ(added, 1);
  }
  EXPECT_EQ(stored.size(), 200u);
  for (int i = 0; i < 200; i++) {
    std::string name = "name" + std::to_string(i);
    EXPECT_EQ(stored.count(hsHashName(tiny, strings, name.c_str(), &added)), 1u);
    EXPECT_EQ(added, 0);
  }
  hsDestroyTable(tiny);

  // Names asked for again and again, a few at a time, as a list's file space
  // and directories are: each answer is the copy stored first, a name that
  // only extends a recent one is a name of its own.
  void* names = hsCreateHashTable(0);
  std::map<std::string, char*> first;
  const char* kAsked[] = {"/fs",    "/fs/d1", "/fs",    "/fs/d1", "/fs/d10", "/fs/d1", "/fs/d2",
                          "/fs/d3", "/fs/d4", "/fs/d5", "/fs",    "/fs/d10", "/fs/d2", "/fs/d1"};
  for (const char* name : kAsked) {
    SCOPED_TRACE(name);
    char* got = hsHashName(names, strings, name, &added);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, name);
    auto it = first.find(name);
    if (it == first.end()) {
      EXPECT_EQ(added, 1);
      first[name] = got;
    } else {
      EXPECT_EQ(added, 0);
      EXPECT_EQ(got, it->second);
    }
  }
  EXPECT_EQ(first.size(), 7u);
  hsDestroyTable(names);
  hsDestroyTable(t);
  // The names live in the caller's pool and outlast the table.
  EXPECT_STREQ(p1, "/home/user/file");
  hsDestroyTable(nullptr);
}
// A name that cannot be copied (its string pool is full) leaves no trace in
// the table: later lookups in the same bucket still work and can add it.
TEST_F(MemPool, InterningIntoAFullPoolLeavesTheTableWhole) {
  int strings = rvqpCreate(0, __FILE__, __LINE__);
  int full = rvqpCreate(0, __FILE__, __LINE__);
  mpSetShmPoolBit(full);  // its first chunk cannot come
  void* t = hsCreateHashTable(0);
  ASSERT_NE(t, nullptr);
  int added = -1;
  char* ab = hsHashName(t, strings, "ab", &added);
  ASSERT_NE(ab, nullptr);
  // "ba" falls in the bucket of "ab": it would go on the chain behind it.
  EXPECT_EQ(hsHashName(t, full, "ba", &added), nullptr);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(mpStatus(full), 1);
  char* ba = hsHashName(t, strings, "ba", &added);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(added, 1);
  EXPECT_STREQ(ba, "ba");
  EXPECT_EQ(hsHashName(t, strings, "ab", &added), ab);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(hsHashName(t, strings, "ba", &added), ba);
  EXPECT_EQ(added, 0);
  hsDestroyTable(t);
}

TEST_F(MemPool, TestFlagSetsTheGrowthStep) {
  TEST_MEMPOOLSIZE.set = 1;
  TEST_MEMPOOLSIZE.value = 4;
  std::vector<int> got;
  for (int i = 0; i < 9; i++) got.push_back(rvqpCreate(0, __FILE__, __LINE__));
  TEST_MEMPOOLSIZE.set = 0;
  TEST_MEMPOOLSIZE.value = 0;
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int h : got) EXPECT_NE(mpStrDup(h, "x"), nullptr) << h;
}

// Threads each filling pools of their own while the table grows under them
// (a growth step of 4 entries, so nearly every create grows it): every item
// keeps its bytes, every handle stays its pool's, and the pools all go back.
TEST_F(MemPool, PoolsOfSeveralThreadsStayApartWhileTheTableGrows) {
  psSetThreadMode(1);  // the locks are real from here on
  TEST_MEMPOOLSIZE.set = 1;
  TEST_MEMPOOLSIZE.value = 4;
  constexpr int kThreads = 6, kRounds = 40, kItems = 60;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) {
    workers.emplace_back([t, &faults] {
      for (int r = 0; r < kRounds && faults[t].empty(); r++) {
        int h = rvqpCreate(0, __FILE__, __LINE__);
        if (h < 1) {
          faults[t] = "no pool";
          return;
        }
        std::vector<char*> got;
        for (int i = 0; i < kItems; i++) {
          std::string text = std::to_string(t) + "." + std::to_string(r) + "." + std::to_string(i);
          got.push_back(mpStrDup(h, text.c_str()));
          if (got.back() == nullptr) faults[t] = "no item from pool " + std::to_string(h);
        }
        for (int i = 0; i < kItems && faults[t].empty(); i++) {
          std::string want = std::to_string(t) + "." + std::to_string(r) + "." + std::to_string(i);
          if (want != got[i]) faults[t] = want + " became " + got[i];
        }
        if (mpStatus(h) != 0) faults[t] = "pool " + std::to_string(h) + " full";
        rvqpDestroy(h, __FILE__, __LINE__);
      }
    });
  }
  // Pools kept by this thread keep the table growing while the others work.
  std::vector<int> kept;
  for (int i = 0; i < 200; i++) kept.push_back(rvqpCreate(0, __FILE__, __LINE__));
  for (std::thread& w : workers) w.join();
  TEST_MEMPOOLSIZE.set = 0;
  TEST_MEMPOOLSIZE.value = 0;
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(faults[t], "") << "thread " << t;
  for (int h : kept) {
    ASSERT_GT(h, 0);
    char* s = mpStrDup(h, "kept");
    ASSERT_NE(s, nullptr) << h;
    EXPECT_STREQ(s, "kept");
    rvqpDestroy(h, __FILE__, __LINE__);
  }
  EXPECT_LE(mpGetPeakMP(), 200 + kThreads);
  // Every handle came back: the next pool takes one already made.
  EXPECT_LT(rvqpCreate(0, __FILE__, __LINE__), 200 + kThreads + 4);
  psSetThreadMode(0);
}

}  // namespace
