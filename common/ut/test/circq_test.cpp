#include "common/ut/circq.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/childproc.h"
#include "common/unx/rcodes.h"

namespace {

void* E(uintptr_t v) { return reinterpret_cast<void*>(v); }
void* const DT = CIRCQ_DEATH_TOKEN;

// Takes every entry, in order, leaving the ring empty.
std::vector<void*> drain(circQ& r) {
  std::vector<void*> out;
  for (int i = 0; i < 100000; ++i) {
    void* e = reinterpret_cast<void*>(1);
    EXPECT_EQ(r.circQPop(&e), 0);
    if (e == nullptr) break;
    out.push_back(e);
  }
  return out;
}

std::vector<void*> range(uintptr_t from, uintptr_t to) {
  std::vector<void*> v;
  for (uintptr_t i = from; i <= to; ++i) v.push_back(E(i));
  return v;
}

TEST(CircQ, AppendsFillingTheRingGrowOnceAndKeepTheOrder) {
  circQ r;
  ASSERT_EQ(r.circQInit(1000), 0);
  for (uintptr_t i = 1; i <= 1000; ++i) ASSERT_EQ(r.circQInsert(E(i), 0x7FFFFFFF), 0) << i;
  EXPECT_EQ(r.circQReturnCount(), 1000);
  EXPECT_EQ(drain(r), range(1, 1000));
  EXPECT_EQ(r.circQReturnCount(), 0);
}

// Entries that wrap round the end of the slots keep their order through a
// growth, and the ring goes on working across the old and the new slots.
TEST(CircQ, GrowthOfAWrappedRingKeepsTheOrder) {
  circQ r;
  ASSERT_EQ(r.circQInit(4), 0);
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_EQ(r.circQInsert(E(i), 100), 0);
  void* e = nullptr;
  ASSERT_EQ(r.circQPop(&e), 0);
  ASSERT_EQ(r.circQPop(&e), 0);  // head at 2, tail at 3
  for (uintptr_t i = 4; i <= 2000; ++i) ASSERT_EQ(r.circQInsert(E(i), 0x7FFFFFFF), 0) << i;
  EXPECT_EQ(drain(r), range(3, 2000));
  ASSERT_EQ(r.circQInsert(E(7), 0), 0);
  EXPECT_EQ(drain(r), std::vector<void*>{E(7)});
}

TEST(CircQ, PushBeforeAHeadAtIndexZeroGrowsAndKeepsTheOrder) {
  circQ r;
  ASSERT_EQ(r.circQInit(4), 0);
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_EQ(r.circQInsert(E(i), 100), 0);
  // The only free slot is the last one, right before the head at 0.
  ASSERT_EQ(r.circQPush(E(9)), 0);
  ASSERT_EQ(r.circQPush(E(8)), 0);
  void* top = nullptr;
  ASSERT_EQ(r.circQReturnTop(&top), 0);
  EXPECT_EQ(top, E(8));
  EXPECT_EQ(drain(r), (std::vector<void*>{E(8), E(9), E(1), E(2), E(3)}));
}

TEST(CircQ, MaximumAdmitsOneMoreThanItself) {
  circQ r;
  ASSERT_EQ(r.circQInit(10), 0);
  EXPECT_EQ(r.circQInsert(E(1), 0), 0);
  EXPECT_EQ(r.circQInsert(E(2), 0), RC_INDEX_LIMIT);
  EXPECT_EQ(r.circQInsert(E(2), 1), 0);
  EXPECT_EQ(r.circQInsert(E(3), 1), RC_INDEX_LIMIT);
  EXPECT_EQ(r.circQReturnCount(), 2);
  EXPECT_EQ(r.circQPush(E(10)), 0);  // no maximum for a push
  EXPECT_EQ(drain(r), (std::vector<void*>{E(10), E(1), E(2)}));
}

TEST(CircQ, EmptyRingGivesNullWithSuccess) {
  circQ r;
  ASSERT_EQ(r.circQInit(3), 0);
  void* e = E(5);
  EXPECT_EQ(r.circQPop(&e), 0);
  EXPECT_EQ(e, nullptr);
  e = E(5);
  EXPECT_EQ(r.circQReturnTop(&e), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(r.circQReturnCount(), 0);
}

TEST(CircQ, InsertBeforeTheFirstDeathToken) {
  struct Case {
    std::vector<void*> before;
    std::vector<void*> want;
  };
  const Case kCases[] = {
      {{E(1), DT, E(2)}, {E(1), E(3), E(2), DT}},
      {{E(1), E(2), DT, E(4), DT}, {E(1), E(2), E(3), E(4), DT, DT}},
      {{E(1), E(2)}, {E(1), E(2), E(3)}},
      {{}, {E(3)}},
      {{DT}, {E(3), DT}},
  };
  for (const Case& c : kCases) {
    circQ r;
    ASSERT_EQ(r.circQInit(3), 0);  // small: the insert also grows the ring
    for (void* e : c.before) ASSERT_EQ(r.circQInsert(e, 0x7FFFFFFF), 0);
    EXPECT_EQ(r.circQInsertB4DT(E(3)), 0);
    EXPECT_EQ(drain(r), c.want) << c.before.size() << " entries before";
  }
}

TEST(CircQ, ZeroSlotsIsRefused) {
  circQ r;
  EXPECT_EQ(r.circQInit(0), RC_INVALID_PARM);
}

// A growth that fails needs a system allocator that fails: a child process
// under an address-space limit, whose heap is then used up. The sanitizers'
// allocators die instead of failing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RVQ_NO_FAILING_MALLOC 1
#endif

#ifndef RVQ_NO_FAILING_MALLOC
int giveUp() { return 1; }

// Allocates blocks of shrinking sizes until none is left, so that no block
// the ring needs to grow by can be had any more. False when the heap did not
// run out within the bound.
bool exhaustHeap() {
  rvqSetNoMemHandler(giveUp);
  for (size_t size : {size_t(1) << 20, size_t(60000), size_t(16000), size_t(4000)}) {
    int i = 0;
    while (i < 100000 && rvqMalloc(size, "x.cpp", 1) != nullptr) ++i;
    if (i == 100000) return false;
  }
  return true;
}

// Whether the ring yields exactly want, then null; allocates nothing, for a
// heap that is used up.
bool yields(circQ& r, const std::vector<void*>& want) {
  void* e = nullptr;
  for (void* w : want)
    if (r.circQPop(&e) != 0 || e != w) return false;
  return r.circQPop(&e) == 0 && e == nullptr;
}

// Exit code 0 when a failed growth left every ring as it was.
int failedGrowthChild() {
  rlimit rl{size_t(1) << 30, size_t(1) << 30};
  setrlimit(RLIMIT_AS, &rl);
  circQ full, withToken, pushed;
  if (full.circQInit(1000) || withToken.circQInit(1000) || pushed.circQInit(1000)) return 1;
  for (uintptr_t i = 1; i < 1000; ++i) {
    full.circQInsert(E(i), 0x7FFFFFFF);
    withToken.circQInsert(i == 500 ? DT : E(i), 0x7FFFFFFF);
    pushed.circQInsert(E(i), 0x7FFFFFFF);
  }
  const std::vector<void*> plain = range(1, 999);
  std::vector<void*> tokened = plain;
  tokened[499] = DT;
  if (!exhaustHeap()) return 2;
  int code = 0;
  // One free slot is left in each ring: using it needs a growth.
  if (full.circQInsert(E(5000), 0x7FFFFFFF) != RC_NO_MEMORY) code |= 4;
  if (withToken.circQInsertB4DT(E(5000)) != RC_NO_MEMORY) code |= 8;
  if (pushed.circQPush(E(5000)) != RC_NO_MEMORY) code |= 16;
  if (full.circQReturnCount() != 999 || !yields(full, plain)) code |= 32;
  if (!yields(withToken, tokened)) code |= 64;
  if (!yields(pushed, plain)) code |= 128;
  return code;
}
#endif

TEST(CircQ, FailedGrowthLeavesTheRingAsItWas) {
#ifdef RVQ_NO_FAILING_MALLOC
  GTEST_SKIP() << "needs an allocator that can fail";
#else
  EXPECT_EQ(testsupport::inChild(failedGrowthChild), 0);
#endif
}

}  // namespace
