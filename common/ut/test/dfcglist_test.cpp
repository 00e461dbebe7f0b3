/*
 * Runs the linked list, its locking iterator and the merge sort behind it against known results.
 * ListOf links records it owns into a list, a list call changes the order or the content, and
 * keys() walks the result with an iterator. Counts of compares and process switches show how much
 * work a sort did, which its result cannot show. The iterator holds the list's lock as long as it
 * lives, so its scope decides when another thread can change the list.
 */
#include "common/ut/dfcglist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"

namespace {

// Items: records with a key and their insertion order.
struct Rec {
  int key;
  int order;
};

class ByKey : public DFccAbstractCompare {
 public:
  int calls = 0;
  dsCompare_t ccCompare(void* a, void* b) override {
    ++calls;
    int x = static_cast<Rec*>(a)->key;
    int y = static_cast<Rec*>(b)->key;
    return x < y ? dsLess : (x > y ? dsGreater : dsEqual);
  }
};

// Compare for FindItem: the key is an int*.
class KeyEquals : public DFccAbstractCompare {
 public:
  // Gives dsLess for any mismatch, so it tells equal from unequal but defines no order and cannot
  // serve for sorting.
  dsCompare_t ccCompare(void* item, void* key) override {
    return static_cast<Rec*>(item)->key == *static_cast<int*>(key) ? dsEqual : dsLess;
  }
};

std::vector<int> keys(DFcgLinkedList& l) {
  std::vector<int> v;
  DFcgLinkedListIterator it(&l);
  for (it.First(); !it.IsDone(); it.Next())
    v.push_back(static_cast<Rec*>(it.GetCurrentDataItem())->key);
  return v;
}

struct ListOf {
  // The list stores pointers into this vector, so it must not grow once they are inserted.
  // Declared before the list, it also outlives it.
  std::vector<Rec> recs;
  DFcgLinkedList list{nullptr};
  explicit ListOf(std::vector<int> ks) {
    recs.reserve(ks.size());
    for (size_t i = 0; i < ks.size(); ++i) recs.push_back({ks[i], static_cast<int>(i)});
    for (Rec& r : recs) list.InsertAtBottom(&r);
  }
};

TEST(DFcgLinkedList, SortCases) {
  struct Case {
    std::vector<int> in;
    int maxCalls;  // -1: not checked
  } kCases[] = {
      {{}, 0},
      {{7}, 0},
      {{1, 2, 3, 4}, 3},
      {{4, 3, 2, 1}, -1},
      {{3, 1, 2}, -1},
      {{2, 2, 1, 1, 3, 3}, -1},
      {{5, 1, 4, 2, 3, 0, 9, 8, 7, 6}, -1},
  };
  for (const Case& c : kCases) {
    ListOf l(c.in);
    ByKey cmp;
    l.list.SortList(&cmp);
    std::vector<int> want = c.in;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys(l.list), want);
    // The count must match exactly: input already in order is one run, found with n - 1 compares,
    // 3 for four items.
    if (c.maxCalls >= 0) EXPECT_EQ(cmp.calls, c.maxCalls);
    // The tail is the greatest item: a new item lands behind it.
    Rec extra{-1, -1};
    l.list.InsertAtBottom(&extra);
    want.push_back(-1);
    EXPECT_EQ(keys(l.list), want);
  }
}

TEST(DFcgLinkedList, RandomSortsKeepEveryItem) {
  // The fixed seed repeats the same 50 lists of 1 to 300 items in each run, so a failure can be
  // reproduced.
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    std::vector<int> in(1 + rng() % 300);
    for (int& k : in) k = static_cast<int>(rng() % 20);  // many equal keys
    ListOf l(in);
    ByKey cmp;
    l.list.SortList(&cmp);
    std::vector<int> want = in;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(keys(l.list), want);
    // Every record is still there once.
    std::vector<int> orders;
    for (unsigned i = 0; i < l.list.GetNumItems(); ++i)
      orders.push_back(static_cast<Rec*>(l.list.GetData(l.list.GetItemAt(i)))->order);
    std::sort(orders.begin(), orders.end());
    for (size_t i = 0; i < orders.size(); ++i) ASSERT_EQ(orders[i], static_cast<int>(i));
  }
}

TEST(DFcgLinkedList, EqualKeysInTwoRunsKeepTheirOrder) {
  // Records of equal key keep their order within a run and across two runs.
  ListOf l({1, 2, 2, 1, 2});
  ByKey cmp;
  l.list.SortList(&cmp);
  std::vector<int> orders;
  for (unsigned i = 0; i < 5; ++i)
    orders.push_back(static_cast<Rec*>(l.list.GetData(l.list.GetItemAt(i)))->order);
  EXPECT_EQ(orders, (std::vector<int>{0, 3, 1, 2, 4}));
}

TEST(DFcgLinkedList, PositionalAccessAndDelete) {
  ListOf l({10, 20, 30});
  EXPECT_EQ(l.list.GetItemAt(3), nullptr);
  EXPECT_EQ(l.list.GetData(l.list.GetItemAt(0)), &l.recs[0]);
  EXPECT_EQ(l.list.GetData(l.list.GetItemAt(2)), &l.recs[2]);

  ListOf other({99});
  // An item that belongs to another list is refused with 0 and leaves both the count and the order
  // alone.
  EXPECT_EQ(l.list.DeleteItem(other.list.GetItemAt(0)), 0);
  EXPECT_EQ(l.list.DeleteItem(nullptr), 0);
  EXPECT_EQ(l.list.GetNumItems(), 3u);

  EXPECT_EQ(l.list.DeleteItem(l.list.GetItemAt(2)), 1);  // the tail moves back
  Rec r{40, 3};
  l.list.InsertAtBottom(&r);
  EXPECT_EQ(keys(l.list), (std::vector<int>{10, 20, 40}));
  l.list.InsertAtTop(&l.recs[2]);
  EXPECT_EQ(keys(l.list), (std::vector<int>{30, 10, 20, 40}));

  int k = 20;
  KeyEquals eq;
  EXPECT_EQ(l.list.GetData(l.list.FindItem(&k, &eq)), &l.recs[1]);
  k = 77;
  EXPECT_EQ(l.list.FindItem(&k, &eq), nullptr);

  EXPECT_EQ(l.list.DeleteAllItems(), 0);
  EXPECT_EQ(l.list.IsEmpty(), 1);
  Rec again{1, 0};
  l.list.InsertAtBottom(&again);
  EXPECT_EQ(keys(l.list), (std::vector<int>{1}));
}

TEST(DFcgLinkedList, DestructorFreesOwnedData) {
  auto* l = new DFcgLinkedList(DFcgAbstractList::StandardFreeDestructor);
  l->InsertAtBottom(dsMalloc(16));
  l->InsertAtTop(dsMalloc(16));
  // An item may carry no data, so the clean-up has to cope with a null pointer.
  l->InsertAtBottom(nullptr);
  EXPECT_EQ(l->DeleteItem(l->GetItemAt(0)), 1);
  delete l;  // the sanitizer reports any block left behind
}

TEST(DFcgLinkedList, DefaultCompareByPointer) {
  DFccAbstractCompare cmp;
  // Both addresses lie in one array, where the lower index is sure to have the lower address.
  int a[2];
  EXPECT_EQ(cmp.ccCompare(&a[0], &a[1]), dsLess);
  EXPECT_EQ(cmp.ccCompare(&a[1], &a[0]), dsGreater);
  EXPECT_EQ(cmp.ccCompare(&a[0], &a[0]), dsEqual);
}

TEST(DFcgLinkedListIterator, EmptyListIsDoneAtOnce) {
  DFcgLinkedList l(nullptr);
  DFcgLinkedListIterator it(&l);
  it.First();
  EXPECT_EQ(it.IsDone(), 1);
  EXPECT_EQ(it.GetCurrentItem(), nullptr);
}

TEST(DFcgLinkedListIterator, HoldsTheListLock) {
  psSetThreadMode(1);
  ListOf l({1, 2});
  std::atomic<bool> inserted{false};
  // Lives outside the inner scope because the list still points to it when keys() runs at the end.
  Rec r{3, 2};
  std::thread writer;
  {
    // The inner scope ends the iterator and so frees the lock before the join; joining inside it
    // would wait forever.
    DFcgLinkedListIterator it(&l.list);
    it.First();
    writer = std::thread([&] {
      l.list.InsertAtBottom(&r);
      inserted = true;
    });
    // Gives the writer time to reach the lock. A slow start can hide a missing lock but cannot
    // make the test fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inserted.load());  // blocked while the iterator exists
    // The non-locking operations stay usable by the holder.
    EXPECT_EQ(l.list.GetNumItems(), 2u);
    EXPECT_EQ(static_cast<Rec*>(it.GetCurrentDataItem())->key, 1);
  }
  writer.join();
  EXPECT_TRUE(inserted.load());
  EXPECT_EQ(keys(l.list), (std::vector<int>{1, 2, 3}));
}

// The free-function form over records that begin with their link.
struct ChainRec {
  ChainRec* next;
  int key;
};

int chainCompare(const void* a, const void* b, const void* ctx) {
  ++*static_cast<int*>(const_cast<void*>(ctx));
  int x = static_cast<const ChainRec*>(a)->key;
  int y = static_cast<const ChainRec*>(b)->key;
  // Yields -1, 0 or 1 without the overflow that x - y could have.
  return (x > y) - (x < y);
}

std::vector<int> sortChain(std::vector<int> ks, int* calls, long* switches) {
  // The nodes live only in this call, so their keys are copied out before it returns.
  std::vector<ChainRec> recs(ks.size());
  for (size_t i = 0; i < ks.size(); ++i) {
    recs[i].key = ks[i];
    recs[i].next = i + 1 < ks.size() ? &recs[i + 1] : nullptr;
  }
  long before = testhooks::switchProcessCount();
  auto* head =
      static_cast<ChainRec*>(sortBinMerge(recs.empty() ? nullptr : &recs[0], chainCompare, calls));
  *switches = testhooks::switchProcessCount() - before;
  std::vector<int> out;
  for (ChainRec* r = head; r; r = r->next) out.push_back(r->key);
  return out;
}

TEST(SortBinMerge, ChainsAndYield) {
  int calls = 0;
  long switches = 0;
  EXPECT_EQ(sortChain({}, &calls, &switches), std::vector<int>{});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(sortChain({5}, &calls, &switches), std::vector<int>{5});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(sortChain({1, 2, 3, 4}, &calls, &switches), (std::vector<int>{1, 2, 3, 4}));
  // The counter is not reset between calls; it is 3 here because the empty and the single chain
  // added nothing.
  EXPECT_EQ(calls, 3);
  // A chain that is one run needs no merge, hence no yield.
  EXPECT_EQ(switches, 0);
  EXPECT_EQ(sortChain({4, 3, 2, 1}, &calls, &switches), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_GT(switches, 0);  // merge steps yield
  EXPECT_EQ(sortChain({3, 1, 2}, &calls, &switches), (std::vector<int>{1, 2, 3}));
  std::vector<int> big(2000);
  // 7919 and 1000 share no factor, so the 2000 items hold each key from 0 to 999 exactly twice, in
  // scattered order.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int>((i * 7919) % 1000);
  std::vector<int> want = big;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortChain(big, &calls, &switches), want);
}

}  // namespace
