#include "common/ut/dfcglist.h"

#include "common/mem/rvqmem.h"
#include "common/unx/clhooks.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "dfcglist.cpp";

namespace {

// The natural merge sort over any singly linked chain. Ops supplies
// next(r), setNext(r, n), cmp(a, b) (<0 a before b, 0 equal, >0 a after b)
// and step() (called once per merge step).
template <class Rec, class Ops>
Rec* naturalMergeSort(Rec* chain, Ops& ops) {
  if (!chain || !ops.next(chain)) return chain;
  for (;;) {
    // Split: ascending runs go alternately to chain A and chain B.
    Rec* headA = chain;
    Rec* tailA = chain;
    Rec* headB = nullptr;
    Rec* tailB = nullptr;
    bool toA = true;
    Rec* prev = chain;
    for (Rec* r = ops.next(chain); r; r = ops.next(r)) {
      if (ops.cmp(prev, r) > 0) toA = !toA;
      if (toA) {
        ops.setNext(tailA, r);
        tailA = r;
      } else {
        if (tailB)
          ops.setNext(tailB, r);
        else
          headB = r;
        tailB = r;
      }
      prev = r;
    }
    ops.setNext(tailA, nullptr);
    if (!headB) return headA;  // one ascending run: sorted
    ops.setNext(tailB, nullptr);

    // Merge the two chains into one, keeping ascending runs together where
    // the smaller head would break the run being written.
    Rec* a = headA;
    Rec* b = headB;
    Rec* out;
    if (ops.cmp(a, b) > 0) {
      out = b;
      b = ops.next(b);
    } else {
      out = a;
      a = ops.next(a);
    }
    Rec* first = out;
    Rec* last = out;
    auto append = [&](Rec*& from) {
      Rec* r = from;
      from = ops.next(r);
      ops.setNext(last, r);
      last = r;
    };
    while (a && b) {
      ops.step();
      bool pickB = ops.cmp(a, b) > 0;  // ties go to A
      Rec*& j = pickB ? b : a;
      Rec*& other = pickB ? a : b;
      if (ops.cmp(j, last) < 0 && !(ops.cmp(other, last) < 0)) {
        append(other);
        while (other && !(ops.cmp(other, last) < 0)) append(other);
      } else {
        append(j);
      }
    }
    while (a) append(a);
    while (b) append(b);
    ops.setNext(last, nullptr);
    chain = first;
  }
}

struct ChainOps {
  int (*compare)(const void*, const void*, const void*);
  const void* context;
  void* next(void* r) const { return *static_cast<void**>(r); }
  void setNext(void* r, void* n) const { *static_cast<void**>(r) = n; }
  int cmp(void* a, void* b) const { return compare(a, b, context); }
  void step() const { SwitchProcess(0); }
};

struct ItemOps {
  DFccAbstractCompare* compare;
  DFcgLinkItem* next(DFcgLinkItem* r) const { return r->next; }
  void setNext(DFcgLinkItem* r, DFcgLinkItem* n) const { r->next = n; }
  int cmp(DFcgLinkItem* a, DFcgLinkItem* b) const {
    switch (compare->ccCompare(a->data, b->data)) {
      case dsGreater: return 1;
      case dsLess: return -1;
      default: return 0;
    }
  }
  void step() const {}
};

}  // namespace

void* sortBinMerge(void* chain, int (*compare)(const void* a, const void* b, const void* context),
                   const void* context) {
  ChainOps ops{compare, context};
  return naturalMergeSort<void>(chain, ops);
}

dsCompare_t DFccAbstractCompare::ccCompare(void* a, void* b) {
  auto x = reinterpret_cast<unsigned long>(a);
  auto y = reinterpret_cast<unsigned long>(b);
  if (x < y) return dsLess;
  if (x > y) return dsGreater;
  return dsEqual;
}

DFcgAbstractList::DFcgAbstractList(dsItemDestructor_t destructor)
    : count(0), destructor(destructor), listMutex(pkCreateMutex()) {
  if (!listMutex) TRACE(TR_GENERAL, "DFcgAbstractList: list mutex could not be created\n");
}

DFcgAbstractList::~DFcgAbstractList() { pkDestroyMutex(listMutex); }

unsigned DFcgAbstractList::GetNumItems() { return count; }
int DFcgAbstractList::IsEmpty() { return count == 0 ? 1 : 0; }
void* DFcgAbstractList::GetData(DFcgAbstractListItem* item) { return item ? item->data : nullptr; }
int DFcgAbstractList::Lock() { return pkAcquireMutex(listMutex); }
int DFcgAbstractList::Unlock() { return pkReleaseMutex(listMutex); }

void DFcgAbstractList::StandardFreeDestructor(void* data) {
  if (data) dsFree(data);
}

DFcgLinkedList::DFcgLinkedList(dsItemDestructor_t destructor)
    : DFcgAbstractList(destructor), head(nullptr), tail(nullptr) {}

DFcgLinkedList::~DFcgLinkedList() { DeleteAllItems(); }

DFcgAbstractListItem* DFcgLinkedList::GetItemAt(unsigned index) {
  if (Lock() != 0) return nullptr;
  DFcgLinkItem* item = nullptr;
  if (index < count) {
    item = head;
    for (unsigned i = 0; i < index && item; ++i) item = item->next;
  }
  if (Unlock() != 0) return nullptr;
  return item;
}

DFcgAbstractListItem* DFcgLinkedList::InsertAtTop(void* data) {
  if (Lock() != 0) return nullptr;
  auto* item = static_cast<DFcgLinkItem*>(dsMalloc(sizeof(DFcgLinkItem)));
  if (item) {
    item->data = data;
    item->next = head;
    head = item;
    if (!tail) tail = item;
    ++count;
  }
  if (Unlock() != 0) return nullptr;
  return item;
}

DFcgAbstractListItem* DFcgLinkedList::InsertAtBottom(void* data) {
  if (Lock() != 0) return nullptr;
  auto* item = static_cast<DFcgLinkItem*>(dsMalloc(sizeof(DFcgLinkItem)));
  if (item) {
    item->data = data;
    item->next = nullptr;
    if (tail)
      tail->next = item;
    else
      head = item;
    tail = item;
    ++count;
  }
  if (Unlock() != 0) return nullptr;
  return item;
}

int DFcgLinkedList::DeleteItem(DFcgAbstractListItem* target) {
  if (!target || Lock() != 0) return 0;
  DFcgLinkItem* prev = nullptr;
  DFcgLinkItem* item = head;
  while (item && item != target) {
    prev = item;
    item = item->next;
  }
  if (item) {
    if (prev)
      prev->next = item->next;
    else
      head = item->next;
    if (tail == item) tail = prev;
    if (--count == 0) head = tail = nullptr;
  }
  int rc = Unlock();
  if (!item) return 0;
  // The item is out of the list; its data is destroyed outside the lock so
  // that a destructor may use the list.
  if (destructor) destructor(item->data);
  dsFree(item);
  return rc == 0 ? 1 : 0;
}

int DFcgLinkedList::DeleteAllItems() {
  int rc = Lock();
  if (rc != 0) return rc;
  DFcgLinkItem* item = head;
  head = tail = nullptr;
  count = 0;
  rc = Unlock();
  while (item) {
    DFcgLinkItem* next = item->next;
    if (destructor) destructor(item->data);
    dsFree(item);
    item = next;
  }
  return rc;
}

DFcgAbstractListItem* DFcgLinkedList::FindItem(void* key, DFccAbstractCompare* compare) {
  if (!compare) return nullptr;
  DFcgLinkItem* item = head;
  for (unsigned i = 0; i < count && item; ++i, item = item->next)
    if (compare->ccCompare(item->data, key) == dsEqual) return item;
  return nullptr;
}

void DFcgLinkedList::SortList(DFccAbstractCompare* compare) {
  if (!compare) return;
  head = sortBinMerge(head, compare);
  tail = head;
  while (tail && tail->next) tail = tail->next;
}

DFcgLinkItem* DFcgLinkedList::sortBinMerge(DFcgLinkItem* chain, DFccAbstractCompare* compare) {
  if (!compare) return chain;
  ItemOps ops{compare};
  return naturalMergeSort<DFcgLinkItem>(chain, ops);
}

DFcgLinkedListIterator::DFcgLinkedListIterator(DFcgLinkedList* list)
    : list(list), current(nullptr), position(0) {
  if (list) list->Lock();
}

DFcgLinkedListIterator::~DFcgLinkedListIterator() {
  if (list) list->Unlock();
}

void DFcgLinkedListIterator::First() {
  current = list ? list->head : nullptr;
  position = 1;
}

void DFcgLinkedListIterator::Next() {
  if (current) current = current->next;
  ++position;
}

int DFcgLinkedListIterator::IsDone() { return (!list || position > list->GetNumItems()) ? 1 : 0; }

DFcgAbstractListItem* DFcgLinkedListIterator::GetCurrentItem() { return current; }

void* DFcgLinkedListIterator::GetCurrentDataItem() {
  return list ? list->GetData(current) : nullptr;
}
