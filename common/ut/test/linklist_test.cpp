/*
 * Tests a doubly used list, reached through function pointers in its own struct, in its two forms:
 * nodes on the heap or nodes in a memory pool. Items are mostly small integers kept in the data
 * pointer, and a recording destructor notes which of them the list gave up, in order. Besides the
 * visible contents, the tests read the list's head, tail, count and position cache, because an
 * insert, a delete or a sort has to keep these in step with the chain.
 */
#include "common/ut/linklist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"

namespace {

// The destructor gets the data pointer and no context, so its record has to be global. SetUp
// clears it because deleting the previous test's list adds entries.
std::vector<void*> gDestroyed;
void recordDestructor(void* data) { gDestroyed.push_back(data); }

// Items are small integers stored in the data pointer.
void* item(long v) { return reinterpret_cast<void*>(v); }
long value(const llNode_t* n) { return reinterpret_cast<long>(n->data); }

// The sort hands over nodes, not data pointers, so the values are read through the node.
int byValue(const void* a, const void* b, const void*) {
  long x = value(static_cast<const llNode_t*>(a));
  long y = value(static_cast<const llNode_t*>(b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<long> contents(LinkedList_t* l) {
  std::vector<long> v;
  // A null position asks for the first node, and a null result ends the walk.
  for (llNode_t* n = l->llGetNextItem(l, nullptr); n; n = l->llGetNextItem(l, n))
    v.push_back(reinterpret_cast<long>(l->llGetData(l, n)));
  return v;
}

class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDestroyed.clear();
    // The 0 stands for no pool: nodes come from the heap, and deleting the list runs the
    // destructor on what is left.
    list = new_LinkedList(recordDestructor, 0);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override { delete_LinkedList(list); }
  void fill(std::initializer_list<long> values) {
    for (long v : values) ASSERT_NE(list->llInsertAtBottom(list, item(v)), nullptr);
  }
  LinkedList_t* list = nullptr;
};

TEST_F(LinkedListTest, WalkAndInsertOrder) {
  EXPECT_EQ(list->llIsEmpty(list), 1);
  EXPECT_EQ(list->llGetNextItem(list, nullptr), nullptr);
  fill({1, 2});
  list->llInsertAtTop(list, item(0));
  EXPECT_EQ(contents(list), (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(list->llGetNumItems(list), 3u);
  EXPECT_EQ(list->llIsEmpty(list), 0);
  EXPECT_EQ(value(list->tail), 2);
}

TEST_F(LinkedListTest, PositionCache) {
  fill({0, 1, 2, 3, 4, 5, 6, 7});
  // A lookup by index remembers the node it found, so a later lookup at the same or a higher index
  // can go on from there. A lower index has to start at the head.
  EXPECT_EQ(value(list->llGetItemAt(list, 5)), 5);
  EXPECT_EQ(list->cachedIndex, 5u);
  EXPECT_EQ(value(list->llGetItemAt(list, 6)), 6);
  EXPECT_EQ(value(list->llGetItemAt(list, 0)), 0);  // from the head again
  EXPECT_EQ(list->llGetItemAt(list, 8), nullptr);
  EXPECT_EQ(list->cachedIndex, 0u);  // an index past the end leaves the cache

  // Deleting at or before the cached position clears the cache.
  list->llGetItemAt(list, 4);
  llNode_t* third = list->llGetItemAt(list, 2);
  // Fetching the third node moved the cache to index 2. This moves it to 4 again, so the delete
  // hits a position before the cached one.
  list->llGetItemAt(list, 4);
  EXPECT_EQ(list->llDeleteItem(list, third), 1);
  EXPECT_EQ(list->cachedNode, nullptr);
  // 0 1 3 4 5 6 7 is left, so index 4 now holds 5.
  EXPECT_EQ(value(list->llGetItemAt(list, 4)), 5);

  // Deleting behind it keeps the cache valid.
  list->llGetItemAt(list, 1);
  // The cache stands at index 1 and the tail lies behind it, so no cached index shifts.
  EXPECT_EQ(list->llDeleteItem(list, list->tail), 1);
  EXPECT_EQ(value(list->cachedNode), 1);
  EXPECT_EQ(value(list->llGetItemAt(list, 2)), 3);

  // Insert at the top shifts every index.
  list->llInsertAtTop(list, item(100));
  EXPECT_EQ(list->cachedNode, nullptr);
  // The list is now 100 0 1 3 and so on. A cache kept from before the insert would be off by one.
  EXPECT_EQ(value(list->llGetItemAt(list, 2)), 1);
}

TEST_F(LinkedListTest, DeleteKeepsHeadAndTail) {
  fill({7});
  // Removing the only node must clear both ends, or the next insert would link to a freed node.
  EXPECT_EQ(list->llDeleteItem(list, list->head), 1);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0u);
  llNode_t* n = list->llInsertAtBottom(list, item(8));
  EXPECT_EQ(list->head, n);
  EXPECT_EQ(list->tail, n);

  fill({9, 10});
  EXPECT_EQ(list->llDeleteItem(list, list->tail), 1);
  EXPECT_EQ(value(list->tail), 9);
  list->llInsertAtBottom(list, item(11));
  EXPECT_EQ(contents(list), (std::vector<long>{8, 9, 11}));
  EXPECT_EQ(gDestroyed, (std::vector<void*>{item(7), item(10)}));
}

TEST_F(LinkedListTest, DeleteOfForeignNodeChangesNothing) {
  LinkedList_t* other = new_LinkedList(nullptr, 0);
  llNode_t* foreign = other->llInsertAtBottom(other, item(1));
  fill({1, 2});
  // A delete has to find the node in its own list first. Unlinking a node of another list would
  // damage that list's chain and this one's count, so it returns 0 and runs no destructor.
  EXPECT_EQ(list->llDeleteItem(list, foreign), 0);
  EXPECT_EQ(list->llDeleteItem(list, nullptr), 0);
  EXPECT_EQ(list->llDeleteItem(nullptr, foreign), 0);
  EXPECT_EQ(other->llDeleteItem(other, list->head), 0);
  EXPECT_EQ(contents(list), (std::vector<long>{1, 2}));
  EXPECT_TRUE(gDestroyed.empty());
  delete_LinkedList(other);
  LinkedList_t* empty = new_LinkedList(nullptr, 0);
  EXPECT_EQ(empty->llDeleteItem(empty, foreign), 0);
  delete_LinkedList(empty);
}

TEST_F(LinkedListTest, SortThenAppend) {
  fill({3, 1, 2, 5, 4});
  // Fills the cache, so that the check after the sort shows it being cleared.
  list->llGetItemAt(list, 3);
  list->llSortList(list, byValue, nullptr);
  EXPECT_EQ(list->cachedNode, nullptr);
  EXPECT_EQ(contents(list), (std::vector<long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(value(list->tail), 5);
  // The append relies on a tail that the sort has set anew. The node with 4 was last before the
  // sort, and linking behind it would cut off 5.
  list->llInsertAtBottom(list, item(0));
  EXPECT_EQ(contents(list), (std::vector<long>{1, 2, 3, 4, 5, 0}));
}

TEST_F(LinkedListTest, FindAndCompares) {
  char a1[] = "alpha";
  char a2[] = "alpha";
  char b[] = "beta";
  list->llInsertAtBottom(list, b);
  llNode_t* first = list->llInsertAtBottom(list, a1);
  list->llInsertAtBottom(list, a2);
  char key[] = "alpha";
  EXPECT_EQ(list->llFindItem(list, key, ListSearchForString), first);
  char none[] = "gamma";
  EXPECT_EQ(list->llFindItem(list, none, ListSearchForString), nullptr);
  // Both texts are equal, so only a comparison of addresses can reach the second one.
  EXPECT_EQ(list->llFindItem(list, a2, ListSearchForPointer)->data, a2);

  EXPECT_EQ(ListSearchForPointer(a1, a1), dsEqual);
  EXPECT_EQ(ListSearchForPointer(item(1), item(2)), dsLess);
  EXPECT_EQ(ListSearchForPointer(item(2), item(1)), dsGreater);
  EXPECT_EQ(ListSearchForString(a1, b), dsLess);
  EXPECT_EQ(ListSearchForString(b, a1), dsGreater);
  EXPECT_EQ(ListSearchForString(a1, a2), dsEqual);
  EXPECT_EQ(sourceCmp(a1, a2), dsEqual);
  EXPECT_EQ(sourceCmp(a1, b), dsLess);
  EXPECT_EQ(sourceCmp(b, a1), dsLess);  // only a match matters: never greater
  // The items are local arrays, so the list lets go of them before they go out of scope. The
  // recorded addresses are dropped for the same reason.
  list->llDeleteAllItems(list);
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(list->head, nullptr);
  gDestroyed.clear();
}

TEST(LinkedListOwnership, HeapListFreesItsItems) {
  LinkedList_t* l = new_LinkedList(StandardFreeDestructor, 0);
  ASSERT_NE(l, nullptr);
  // StandardFreeDestructor releases what dsMalloc gave, so the items must come from there.
  for (int i = 0; i < 3; ++i) l->llInsertAtBottom(l, dsMalloc(32));
  l->llInsertAtBottom(l, nullptr);  // nothing to free
  delete_LinkedList(l);             // the sanitizer reports any item left behind
  delete_LinkedList(nullptr);
}

TEST(LinkedListOwnership, PoolListRunsNoDestructor) {
  gDestroyed.clear();
  int pool = rvqpCreate(4, __FILE__, __LINE__);
  // A valid handle is above 0, which leaves 0 free to mean the heap.
  ASSERT_GT(pool, 0);
  LinkedList_t* l = new_LinkedList(recordDestructor, pool);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->poolHandle, pool);
  l->llInsertAtBottom(l, item(1));
  l->llInsertAtBottom(l, item(2));
  EXPECT_EQ(l->llDeleteItem(l, l->head), 1);  // a pool node stays in the pool
  // Deleting a single item runs the destructor even in a pool list. Deleting the whole list does
  // not, so the count stays at 1 below.
  EXPECT_EQ(gDestroyed.size(), 1u);
  delete_LinkedList(l);
  EXPECT_EQ(gDestroyed.size(), 1u);
  EXPECT_EQ(l->count, 1u);  // untouched: the pool frees it
  // Must come last, because the list read just above is released together with the pool.
  rvqpDestroy(pool, __FILE__, __LINE__);
}

}  // namespace
