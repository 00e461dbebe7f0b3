// LinkedList_t: the C-style singly linked list of untyped data pointers used
// throughout the engines. Its operations are called through the record with
// the list as first argument. No lock: the owner serialises access.
// A list lives on the heap or in its owner's memory pool (freed with the pool).
#pragma once

#include "common/ut/dfcglist.h"

struct llNode_t {
  llNode_t* next;  // first field: the generic merge sort relinks through it
  void* data;
};

struct LinkedList_t;

typedef dsCompare_t (*llFindCompare_t)(void* itemData, void* key);
// Compares two nodes (not their data): positive when a belongs after b.
typedef int (*llSortCompare_t)(const void* nodeA, const void* nodeB, const void* context);

struct LinkedList_t {
  int (*llIsEmpty)(LinkedList_t* list);
  llNode_t* (*llInsertAtTop)(LinkedList_t* list, void* data);
  llNode_t* (*llInsertAtBottom)(LinkedList_t* list, void* data);
  int (*llDeleteItem)(LinkedList_t* list, llNode_t* node);
  void (*llDeleteAllItems)(LinkedList_t* list);
  llNode_t* (*llFindItem)(LinkedList_t* list, void* key, llFindCompare_t compare);
  unsigned (*llGetNumItems)(LinkedList_t* list);
  void* (*llGetData)(LinkedList_t* list, llNode_t* node);
  llNode_t* (*llGetNextItem)(LinkedList_t* list, llNode_t* node);
  llNode_t* (*llGetItemAt)(LinkedList_t* list, unsigned index);
  void (*llSortList)(LinkedList_t* list, llSortCompare_t compare, const void* context);

  llNode_t* head;                     // first node, null when empty
  llNode_t* tail;                     // last node, null when empty
  llNode_t* cachedNode;               // node last returned by llGetItemAt, or null
  unsigned cachedIndex;               // its index
  unsigned count;                     // nodes reachable from head
  int poolHandle;                     // pool the record and nodes come from; 0 = heap
  dsItemDestructor_t itemDestructor;  // called for each deleted item; null = items not owned
};

// The record from the pool (handle nonzero) or the heap; null when memory is short.
LinkedList_t* new_LinkedList(dsItemDestructor_t itemDestructor, int poolHandle);
// Heap list: deletes all items (through the destructor) and frees the record.
// Pool list: nothing; the pool's destruction frees it and no destructor runs.
void delete_LinkedList(LinkedList_t* list);

// Frees the item with rvqFree; nothing for null.
void StandardFreeDestructor(void* data);
// Pointer values as unsigned numbers: 2 when a < b, 1 when a > b, 0 when equal.
dsCompare_t ListSearchForPointer(void* a, void* b);
// StrCmp of the two texts: 2 less, 1 greater, 0 equal.
dsCompare_t ListSearchForString(void* a, void* b);
// Equality of two names (StrCmp): 0 when equal, else 2. The comparison of
// lists of names, where only a match matters.
dsCompare_t sourceCmp(void* a, void* b);
