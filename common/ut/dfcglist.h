// The class form of the system's linked list: DFcgLinkedList, a list of data
// pointers guarded by its own mutex, walked with DFcgLinkedListIterator (which
// holds that mutex while it exists), searched and sorted with compare objects;
// and the natural merge sort shared with the C-style list record (sortBinMerge).
// The list mutex is not re-entrant: see DFcgLinkedListIterator.
#pragma once

#include "common/unx/pkmutex.h"

// Result of a compare: 0 equal, 1 the first is greater, 2 the first is less.
enum dsCompare_t { dsEqual = 0, dsGreater = 1, dsLess = 2 };

// Function taking a data pointer that a list calls for each item it deletes;
// null when the list does not own its items.
typedef void (*dsItemDestructor_t)(void* data);

// Compare objects. The base compares the two pointer values as unsigned numbers.
class DFccAbstractCompare {
 public:
  DFccAbstractCompare() = default;
  DFccAbstractCompare(const DFccAbstractCompare&) = delete;
  DFccAbstractCompare& operator=(const DFccAbstractCompare&) = delete;
  virtual ~DFccAbstractCompare() = default;
  virtual dsCompare_t ccCompare(void* a, void* b);
};

// What callers hold of an item: its data pointer comes first.
struct DFcgAbstractListItem {
  void* data;
};

class DFcgAbstractList {
 public:
  explicit DFcgAbstractList(dsItemDestructor_t destructor);
  DFcgAbstractList(const DFcgAbstractList&) = delete;
  DFcgAbstractList& operator=(const DFcgAbstractList&) = delete;
  virtual ~DFcgAbstractList();

  // None of these three locks.
  virtual unsigned GetNumItems();
  virtual int IsEmpty();
  virtual void* GetData(DFcgAbstractListItem* item);

  virtual DFcgAbstractListItem* GetItemAt(unsigned index) = 0;
  virtual DFcgAbstractListItem* InsertAtTop(void* data) = 0;
  virtual DFcgAbstractListItem* InsertAtBottom(void* data) = 0;
  virtual int DeleteItem(DFcgAbstractListItem* item) = 0;
  virtual int DeleteAllItems() = 0;
  virtual DFcgAbstractListItem* FindItem(void* key, DFccAbstractCompare* compare) = 0;
  virtual void SortList(DFccAbstractCompare* compare) = 0;

  // pkAcquireMutex / pkReleaseMutex on the list mutex, with their codes.
  int Lock();
  int Unlock();

  // Item destructor that frees the data with rvqFree (nothing for null).
  static void StandardFreeDestructor(void* data);

 protected:
  unsigned count;                 // number of items
  dsItemDestructor_t destructor;  // called with each deleted item's data, or null
  MutexDesc* listMutex;           // null when it could not be created: every lock fails
};

// One item per inserted pointer: {data, next}.
struct DFcgLinkItem : DFcgAbstractListItem {
  DFcgLinkItem* next;
};

class DFcgLinkedList : public DFcgAbstractList {
 public:
  explicit DFcgLinkedList(dsItemDestructor_t destructor);
  ~DFcgLinkedList() override;

  // These five take the list mutex. GetItemAt and the inserts give null when
  // the lock cannot be taken or released, the index is not below the count,
  // or no item can be allocated (the list is then unchanged).
  DFcgAbstractListItem* GetItemAt(unsigned index) override;
  DFcgAbstractListItem* InsertAtTop(void* data) override;
  DFcgAbstractListItem* InsertAtBottom(void* data) override;
  // 1 when the item was in the list and is deleted; 0 otherwise.
  int DeleteItem(DFcgAbstractListItem* item) override;
  // The lock's code when it cannot be taken, else the release's code.
  int DeleteAllItems() override;

  // Without locking: the caller provides exclusion. FindItem calls
  // compare->ccCompare(item data, key) and returns the first item giving 0.
  DFcgAbstractListItem* FindItem(void* key, DFccAbstractCompare* compare) override;
  // Natural merge sort with compare->ccCompare(data a, data b): 1 after, 2 before.
  void SortList(DFccAbstractCompare* compare) override;

  static DFcgLinkItem* sortBinMerge(DFcgLinkItem* chain, DFccAbstractCompare* compare);

 private:
  friend class DFcgLinkedListIterator;
  DFcgLinkItem* head;  // first item, null when empty
  DFcgLinkItem* tail;  // last item, null when empty
};

class DFcgAbstractListIterator {
 public:
  DFcgAbstractListIterator() = default;
  DFcgAbstractListIterator(const DFcgAbstractListIterator&) = delete;
  DFcgAbstractListIterator& operator=(const DFcgAbstractListIterator&) = delete;
  virtual ~DFcgAbstractListIterator() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual int IsDone() = 0;
  virtual DFcgAbstractListItem* GetCurrentItem() = 0;
  virtual void* GetCurrentDataItem() = 0;
};

// Holds the list mutex from construction to destruction: other threads block
// on the list meanwhile, and the holder must not call the locking operations
// of the same list (it would wait for itself). Usual loop:
//   for (it.First(); !it.IsDone(); it.Next()) use(it.GetCurrentDataItem());
class DFcgLinkedListIterator : public DFcgAbstractListIterator {
 public:
  explicit DFcgLinkedListIterator(DFcgLinkedList* list);
  ~DFcgLinkedListIterator() override;
  void First() override;
  void Next() override;
  // 1 when the position exceeds the list's item count.
  int IsDone() override;
  DFcgAbstractListItem* GetCurrentItem() override;
  void* GetCurrentDataItem() override;

 private:
  DFcgLinkedList* list;
  DFcgLinkItem* current;  // null before First and past the end
  unsigned position;      // 1-based; 0 before First
};

// Sorts a null-terminated chain of records whose first field is the pointer
// to the next record and returns the new first record. compare(a, b, context)
// is positive when a belongs after b, negative when before, 0 when equal.
// Records that compare equal may change their order. Calls SwitchProcess(0)
// once per merge step.
void* sortBinMerge(void* chain, int (*compare)(const void* a, const void* b, const void* context),
                   const void* context);
