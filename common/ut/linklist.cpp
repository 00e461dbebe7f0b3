/*
 * Implements a singly linked list whose operations are reached through function pointers stored in
 * each list record. new_LinkedList copies a constant template holding those pointers into a fresh
 * record, then adds the pool handle and the item destructor. The handle decides ownership from
 * then on: heap nodes are freed one by one, pool nodes stay until their pool goes. A one-entry
 * position cache speeds up indexed reads, and operations that shift or reorder items must clear
 * it.
 */
#include "common/ut/linklist.h"

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"

namespace {

void* allocFrom(int pool, unsigned size) { return pool ? mpAlloc(pool, size) : dsMalloc(size); }

// A pool node stays in the pool until the pool is destroyed.
void giveBack(LinkedList_t* list, llNode_t* node) {
  if (!list->poolHandle) dsFree(node);
}

void clearCache(LinkedList_t* list) {
  list->cachedNode = nullptr;
  list->cachedIndex = 0;
}

int llIsEmpty(LinkedList_t* list) { return list->count == 0 ? 1 : 0; }

// Returns the new node, or null with the list unchanged when memory is short.
llNode_t* llInsertAtTop(LinkedList_t* list, void* data) {
  auto* node = static_cast<llNode_t*>(allocFrom(list->poolHandle, sizeof(llNode_t)));
  if (!node) return nullptr;
  clearCache(list);  // every index shifts
  node->data = data;
  node->next = list->head;
  list->head = node;
  // In an empty list the first node is also the last.
  if (!list->tail) list->tail = node;
  ++list->count;
  return node;
}

// The position cache stays valid here, since appending shifts no existing index.
llNode_t* llInsertAtBottom(LinkedList_t* list, void* data) {
  auto* node = static_cast<llNode_t*>(allocFrom(list->poolHandle, sizeof(llNode_t)));
  if (!node) return nullptr;
  node->data = data;
  node->next = nullptr;
  if (list->tail) list->tail->next = node;
  list->tail = node;
  if (!list->head) list->head = node;
  ++list->count;
  return node;
}

// Finds the node by address, not by data, and returns 0 when it is not in this list. The walk
// supplies the predecessor, which a singly linked node cannot give, and the position for the cache
// test.
int llDeleteItem(LinkedList_t* list, llNode_t* node) {
  if (!list || !list->head || !node) return 0;
  llNode_t* prev = nullptr;
  llNode_t* cur = list->head;
  unsigned pos = 0;
  while (cur && cur != node) {
    prev = cur;
    cur = cur->next;
    ++pos;
  }
  if (!cur) return 0;
  // With index 5 cached, deleting position 7 leaves the cache usable. Deleting position 5 removes
  // the cached node itself, and deleting position 2 moves it to index 4.
  if (pos <= list->cachedIndex) clearCache(list);
  if (prev)
    prev->next = cur->next;
  else
    list->head = cur->next;
  if (list->tail == cur) list->tail = prev;
  if (list->itemDestructor) list->itemDestructor(cur->data);
  giveBack(list, cur);
  if (--list->count == 0) list->head = list->tail = nullptr;
  return 1;
}

void llDeleteAllItems(LinkedList_t* list) {
  llNode_t* node = list->head;
  while (node) {
    // The successor is read first, because giveBack may free the node.
    llNode_t* next = node->next;
    if (list->itemDestructor) list->itemDestructor(node->data);
    giveBack(list, node);
    node = next;
  }
  list->head = list->tail = nullptr;
  clearCache(list);
  list->count = 0;
}

llNode_t* llFindItem(LinkedList_t* list, void* key, llFindCompare_t compare) {
  if (!compare) return nullptr;
  for (llNode_t* n = list->head; n; n = n->next)
    if (compare(n->data, key) == dsEqual) return n;
  return nullptr;
}

unsigned llGetNumItems(LinkedList_t* list) { return list->count; }

void* llGetData(LinkedList_t*, llNode_t* node) { return node ? node->data : nullptr; }

// A null node means start, so a loop begins with null and ends when null comes back. Passing that
// null in again restarts at the head.
llNode_t* llGetNextItem(LinkedList_t* list, llNode_t* node) {
  return node ? node->next : list->head;
}

llNode_t* llGetItemAt(LinkedList_t* list, unsigned index) {
  if (index >= list->count) return nullptr;
  llNode_t* node = list->head;
  unsigned pos = 0;
  // Links only run forward, so the cache helps only for its own index or a later one. With index 5
  // cached, asking for 7 takes two steps, while asking for 3 walks from the head and moves the
  // cache back to 3.
  if (index >= list->cachedIndex && list->cachedNode && list->cachedIndex < list->count &&
      list->cachedIndex != 0) {
    node = list->cachedNode;
    pos = list->cachedIndex;
  }
  while (pos < index) {
    node = node->next;
    ++pos;
  }
  list->cachedIndex = index;
  list->cachedNode = node;
  return node;
}

void llSortList(LinkedList_t* list, llSortCompare_t compare, const void* context) {
  clearCache(list);
  if (!compare) return;
  // The merge sort returns only the new head, so the tail has to be found again by walking the
  // relinked chain.
  list->head = static_cast<llNode_t*>(sortBinMerge(list->head, compare, context));
  llNode_t* last = list->head;
  while (last && last->next) last = last->next;
  list->tail = last;
}

// The operation slots in the record's order; the rest starts empty.
const LinkedList_t kEmptyList = {
    .llIsEmpty = llIsEmpty,
    .llInsertAtTop = llInsertAtTop,
    .llInsertAtBottom = llInsertAtBottom,
    .llDeleteItem = llDeleteItem,
    .llDeleteAllItems = llDeleteAllItems,
    .llFindItem = llFindItem,
    .llGetNumItems = llGetNumItems,
    .llGetData = llGetData,
    .llGetNextItem = llGetNextItem,
    .llGetItemAt = llGetItemAt,
    .llSortList = llSortList,
    .head = nullptr,
    .tail = nullptr,
    .cachedNode = nullptr,
    .cachedIndex = 0,
    .count = 0,
    .poolHandle = 0,
    .itemDestructor = nullptr,
};

}  // namespace

LinkedList_t* new_LinkedList(dsItemDestructor_t itemDestructor, int poolHandle) {
  auto* list = static_cast<LinkedList_t*>(allocFrom(poolHandle, sizeof(LinkedList_t)));
  if (!list) return nullptr;
  *list = kEmptyList;
  // Must follow the template copy, which sets the handle to 0 and the destructor to null.
  list->poolHandle = poolHandle;
  list->itemDestructor = itemDestructor;
  return list;
}

void delete_LinkedList(LinkedList_t* list) {
  if (!list || list->poolHandle) return;
  llDeleteAllItems(list);
  dsFree(list);
}

void StandardFreeDestructor(void* data) { DFcgAbstractList::StandardFreeDestructor(data); }

// Compares the addresses as integers, because C++ leaves the order of unrelated pointers
// unspecified.
dsCompare_t ListSearchForPointer(void* a, void* b) {
  auto x = reinterpret_cast<unsigned long>(a);
  auto y = reinterpret_cast<unsigned long>(b);
  if (x < y) return dsLess;
  if (x > y) return dsGreater;
  return dsEqual;
}

// Any difference yields dsLess, whichever text is greater, so the result cannot be used for
// ordering.
dsCompare_t sourceCmp(void* a, void* b) {
  return StrCmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? dsEqual : dsLess;
}

dsCompare_t ListSearchForString(void* a, void* b) {
  int r = StrCmp(static_cast<const char*>(a), static_cast<const char*>(b));
  if (r < 0) return dsLess;
  if (r > 0) return dsGreater;
  return dsEqual;
}
