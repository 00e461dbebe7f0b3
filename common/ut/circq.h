// circQ: a growable ring of untyped pointers with its own lock, the storage of
// the bounded queue (fifo.h). Every operation but circQReturnCount takes the
// ring's lock; the ring never looks into an entry and never frees one.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/unx/pkmutex.h"

// The entry that tells a consumer thread to end.
#define CIRCQ_DEATH_TOKEN (reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEFu)))

// Slots added by each growth.
constexpr unsigned CIRCQ_GROW_SLOTS = 1000;

class circQ {
 public:
  circQ() = default;
  circQ(const circQ&) = delete;
  circQ& operator=(const circQ&) = delete;
  virtual ~circQ();

  // Creates the lock (-1 on failure) and `slots` slots (102 on failure); 0.
  int circQInit(unsigned slots);
  // Appends at the tail. 931 when the ring already holds more than maximum
  // entries (a maximum of m admits m + 1); 102 when the ring cannot grow (the
  // ring is then unchanged); the lock's code when it cannot be taken; else 0.
  int circQInsert(void* entry, unsigned maximum);
  // Puts the entry before the head (it is taken next); no maximum; 102 when
  // the ring cannot grow.
  int circQPush(void* entry);
  // Takes the head entry, or stores null when the ring is empty; 0 either way
  // (the lock's code when it cannot be taken, with null stored).
  int circQPop(void** entry);
  // The head entry without taking it, null when empty; codes as circQPop.
  int circQReturnTop(void** entry);
  // Entries held, read without the lock.
  int circQReturnCount();
  // Puts the entry into the slot of the first death token from the head and
  // appends a death token; without a death token appends the entry. No maximum.
  int circQInsertB4DT(void* entry);
  // Traces the count and every entry from head to tail.
  void circQDump();
  // Grows the ring by CIRCQ_GROW_SLOTS slots, keeping every entry and the
  // order; called with the lock held. 0, or 102 with the ring unchanged.
  int CircQExpand();

 private:
  // One slot past i, wrapping after the last index.
  unsigned nextIndex(unsigned i) const { return i == lastIndex ? 0 : i + 1; }
  // Grows when only one free slot is left, so that the ring is never full.
  int makeRoom();
  void append(void* entry);

  MutexDesc* lock = nullptr;  // guards every field but count for readers of the count
  void** slots = nullptr;     // slots[0, lastIndex]
  // Entries held; written under the lock, read by circQReturnCount without it.
  std::atomic<unsigned> count{0};
  unsigned lastIndex = 0;  // number of slots - 1
  // Entries lie from head up to (not including) tail, wrapping. At least one
  // slot is always free, so head == tail means empty and nothing else.
  unsigned head = 0;  // oldest entry, taken next
  unsigned tail = 0;  // next free slot for an append
};
