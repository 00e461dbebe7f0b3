// fifoObject: the bounded first-in first-out queue of untyped pointers on
// which work passes between threads, ended per consumer by the death token.
// Locks: the producer bundle's lock for inserts, the consumer bundle's lock
// between a wait and its take, the ring's lock per ring operation, and the
// wait-balance lock. No thread holds the producer and consumer lock together.
// The queue never looks into an entry and never frees one.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/thrd/condbundle.h"
#include "common/ut/circq.h"

// The entry a consumer thread ends on.
#define FIFO_DEATH_TOKEN CIRCQ_DEATH_TOKEN

// Maximum size and ring slots of a new queue.
constexpr int32_t FIFO_DEFAULT_MAX = 100000;
constexpr unsigned FIFO_RING_SLOTS = 1000;

struct fifoPrivate;

// The record's operation pointers come in this fixed order (callers index
// the record); the queue itself is every operation's first argument.
struct fifoObject {
  // The wait balance in milliseconds: consumer waiting minus producer
  // waiting over the queue's life; read without a lock.
  int (*fifoQreturnWaitTime)(fifoObject* q);
  void (*fifoQchangeWaitTime)(fifoObject* q, int change);
  int (*fifoQreturnMaxQSize)(fifoObject* q);
  // Adds change to the maximum size, without a lock.
  void (*fifoQchangeMaxQSize)(fifoObject* q, int change);
  // Appends at the tail, blocking while the queue holds more than its
  // maximum. 0; 1 when the producer lock cannot be taken; the wait's code
  // when a wait fails; 102 when the ring cannot grow (nothing queued).
  int (*fifoQinsert)(fifoObject* q, void* entry);
  // Puts the entry in place of the first death token and appends the token
  // (appends the entry when there is none); never blocks on the maximum.
  int (*fifoQinsertB4DT)(fifoObject* q, void* entry);
  // Puts the entry at the head, under the producer lock only when takeLock
  // is nonzero; never blocks on the maximum.
  int (*fifoQpush)(fifoObject* q, void* entry, int takeLock);
  // Waits for and removes the next non-null entry: 0 with it, or the first
  // nonzero code of the wait or the take.
  int (*fifoQget)(fifoObject* q, void** entry);
  // Waits until an entry may be taken (returnOnAnyPost: on any consumer
  // post), timing the wait into the balance: 0 holding the consumer lock,
  // else the failed lock's or wait's code with the lock released.
  int (*fifoQgetNextWait)(fifoObject* q, int returnOnAnyPost);
  int (*fifoQgetNextWaitNoTS)(fifoObject* q, int returnOnAnyPost);
  // Releases the consumer lock without taking an entry.
  int (*fifoQgetNextUnlock)(fifoObject* q);
  // After a 0 from a wait: stores the head entry (null when empty) and
  // releases the consumer lock.
  int (*fifoQgetNext)(fifoObject* q, void** entry);
  // Removes the head entry without queue locks, waits or wake-ups (null when
  // empty): for draining a queue no thread uses any more.
  int (*fifoQFlushing)(fifoObject* q, void** entry);
  // The head entry without removing it; null when empty or the ring's lock fails.
  void* (*fifoQreturnIndex0)(fifoObject* q);
  void (*fifoQdump)(fifoObject* q);
  int (*fifoQreturnNumEntries)(fifoObject* q);
  int (*fifoQpostProducer)(fifoObject* q);
  int (*fifoQpostConsumer)(fifoObject* q);

  fifoPrivate* priv;  // lies directly behind the record, in the same allocation
};

struct fifoPrivate {
  int32_t waitBalance;       // ms; consumer waits add, producer waits subtract
  pthread_mutex_t waitLock;  // guards waitBalance only
  int32_t maxSize;           // fifoQinsert blocks while the queue holds more entries
  conditionBundle producer;  // its lock is the producer lock; posted: a consumer made room
  conditionBundle consumer;  // its lock is the consumer lock; posted: an entry may be taken
  circQ* ring;               // the entries in order
};

// Null when anything cannot be built; nothing is left allocated then.
fifoObject* newfifoObject();
// Entries still queued are not touched. Null is ignored.
void deletefifoObject(fifoObject* q);
