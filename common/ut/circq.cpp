#include "common/ut/circq.h"

#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "circq.cpp";

circQ::~circQ() {
  if (TR_ENTER && TR_DEBUG) trSeamPrintf(trSrcFile, __LINE__, "Entering --> ~circQ\n");
  pkDestroyMutex(lock);
  if (slots != nullptr) rvqFree(slots, trSrcFile, __LINE__);
}

int circQ::circQInit(unsigned n) {
  lock = pkCreateMutex();
  if (lock == nullptr) return -1;
  if (n == 0) return RC_INVALID_PARM;
  slots = static_cast<void**>(rvqCalloc(n, sizeof(void*), trSrcFile, __LINE__));
  if (slots == nullptr) return RC_NO_MEMORY;
  lastIndex = n - 1;
  return RC_OK;
}

int circQ::CircQExpand() {
  unsigned oldSlots = lastIndex + 1;
  void** grown = static_cast<void**>(
      rvqRealloc(slots, size_t(oldSlots + CIRCQ_GROW_SLOTS) * sizeof(void*), trSrcFile, __LINE__));
  if (grown == nullptr) return RC_NO_MEMORY;
  slots = grown;
  // Entries that wrap ([head, end) then [0, tail)) keep their order when the
  // part from the head moves up to the new end: the new slots then lie between
  // tail and head. Entries that do not wrap need no move.
  if (head > tail) {
    memmove(slots + head + CIRCQ_GROW_SLOTS, slots + head, (oldSlots - head) * sizeof(void*));
    head += CIRCQ_GROW_SLOTS;
  }
  lastIndex += CIRCQ_GROW_SLOTS;
  return RC_OK;
}

int circQ::makeRoom() { return nextIndex(tail) == head ? CircQExpand() : RC_OK; }

void circQ::append(void* entry) {
  slots[tail] = entry;
  tail = nextIndex(tail);
  count.fetch_add(1, std::memory_order_relaxed);
}

int circQ::circQInsert(void* entry, unsigned maximum) {
  pkMutexGuard g(lock);
  if (g.rc() != 0) return g.rc();
  if (count > maximum) return RC_INDEX_LIMIT;
  // Growing before the last free slot is used keeps a failed growth from
  // leaving head equal to tail over a full ring, which would read as empty.
  int rc = makeRoom();
  if (rc != RC_OK) return rc;
  append(entry);
  return RC_OK;
}

int circQ::circQPush(void* entry) {
  pkMutexGuard g(lock);
  if (g.rc() != 0) return g.rc();
  TRACE(TR_FIFO, "Q %p, push  %p, count %u, top index %u - %p, bot index %u - %p\n",
        static_cast<void*>(this), entry, count.load(std::memory_order_relaxed), head, slots[head],
        tail, slots[tail]);
  int rc = makeRoom();
  if (rc != RC_OK) return rc;
  head = head == 0 ? lastIndex : head - 1;
  slots[head] = entry;
  count.fetch_add(1, std::memory_order_relaxed);
  return RC_OK;
}

int circQ::circQPop(void** entry) {
  *entry = nullptr;
  pkMutexGuard g(lock);
  if (g.rc() != 0) return g.rc();
  if (head != tail) {
    *entry = slots[head];
    slots[head] = nullptr;
    head = nextIndex(head);
    count.fetch_sub(1, std::memory_order_relaxed);
  }
  TRACE(TR_FIFO, "Q %p, poped %p, count %u, top index %u - %p, bot index %u - %p\n",
        static_cast<void*>(this), *entry, count.load(std::memory_order_relaxed), head, slots[head],
        tail, slots[tail]);
  return RC_OK;
}

int circQ::circQReturnTop(void** entry) {
  *entry = nullptr;
  pkMutexGuard g(lock);
  if (g.rc() != 0) return g.rc();
  if (head != tail) *entry = slots[head];
  return RC_OK;
}

int circQ::circQReturnCount() { return static_cast<int>(count.load(std::memory_order_relaxed)); }

int circQ::circQInsertB4DT(void* entry) {
  if (TR_ENTER && TR_DEBUG)
    trSeamPrintf(trSrcFile, __LINE__, "Entering --> circQInsertB4DT, count %u\n",
                 count.load(std::memory_order_relaxed));
  pkMutexGuard g(lock);
  if (g.rc() != 0) return g.rc();
  // The room for the append is made before the death token's slot is taken:
  // a failed growth then leaves the queue as it was instead of dropping the
  // token that ends a consumer.
  int rc = makeRoom();
  if (rc != RC_OK) return rc;
  for (unsigned i = head; i != tail; i = nextIndex(i)) {
    if (slots[i] == CIRCQ_DEATH_TOKEN) {
      slots[i] = entry;
      append(CIRCQ_DEATH_TOKEN);
      return RC_OK;
    }
  }
  append(entry);
  return RC_OK;
}

void circQ::circQDump() {
  if (TR_ENTER && TR_DEBUG)
    trSeamPrintf(trSrcFile, __LINE__, "Entering --> circQDump, count %u\n",
                 count.load(std::memory_order_relaxed));
  pkMutexGuard g(lock);
  if (g.rc() != 0) return;
  for (unsigned i = head; i != tail; i = nextIndex(i))
    TRACE(TR_FIFO, "Ptr %p, Index %u\n", slots[i], i);
}
