// Thread-specific data of the process.
#include "common/thrd/pktsd.h"

#include <pthread.h>

#include <atomic>

#include "common/mem/rvqmem.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/pkmutex.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pktsd.cpp";

namespace {

// Every row is written by its own thread and read by any thread without the
// lock (inheritance, string matching, shutdown flags), so each cell is an
// atomic of the plain field's size.
std::atomic<int> TSDkey[TSD_MAX_KEYS];
std::atomic<tsdCleanUp_t> CleanUpFunctions[TSD_MAX_KEYS];
std::atomic<psThreadId_t> TSDthreadID[TSD_MAX_THREADS];
std::atomic<int> TSDinCleanuUp[TSD_MAX_THREADS];
std::atomic<int> TSDdonotSignal[TSD_MAX_THREADS];
std::atomic<void*> ThrdSpecificData[TSD_MAX_KEYS][TSD_MAX_THREADS];
std::atomic<tsdSharedValue_t> SharedValue{nullptr};
// One more after every store of a value and every change of a row's holder.
std::atomic<uint64_t> TSDgeneration{0};
// Guards the claiming of rows and the reading of the in-clean-up flag.
pthread_mutex_t TSDmutex = PTHREAD_MUTEX_INITIALIZER;

// The row held by tid, or -1.
int rowOf(psThreadId_t tid) {
  if (tid == NULLTHREADID) return -1;
  for (unsigned i = 0; i < TSD_MAX_THREADS; ++i)
    if (TSDthreadID[i].load() == tid) return static_cast<int>(i);
  return -1;
}

int ownRow() { return rowOf(psThreadSelf()); }

// Clears a value and hands it to its key's clean-up, never the shared value
// (the process-wide options object), which outlives every thread.
void cleanUpValue(unsigned key, unsigned row) {
  void* value = ThrdSpecificData[key][row].load();
  tsdCleanUp_t fn = CleanUpFunctions[key].load();
  if (value == nullptr || fn == nullptr) return;
  ThrdSpecificData[key][row].store(nullptr);
  TSDgeneration.fetch_add(1);
  tsdSharedValue_t shared = SharedValue.load();
  if (shared == nullptr || value != shared()) fn(value);
}

}  // namespace

void pkTSD_setSharedValue(tsdSharedValue_t query) { SharedValue.store(query); }

int pkTSDinit() { return psMutexInit(&TSDmutex, nullptr); }

int pkTSD_key_create(unsigned* key, tsdCleanUp_t cleanup, int) {
  for (unsigned i = 0; i < TSD_MAX_KEYS; ++i) {
    if (TSDkey[i].load() != 0) continue;
    TSDkey[i].store(1);
    CleanUpFunctions[i].store(cleanup);
    if (key != nullptr) *key = i;
    TRACE(TR_THREAD, "TSD key create i, key, cuf: %u, %u %p\n", i, i,
          reinterpret_cast<void*>(cleanup));
    return 0;
  }
  return -1;
}

int pkTSD_registerCleanUp(unsigned key, tsdCleanUp_t cleanup, int) {
  if (key >= TSD_MAX_KEYS || TSDkey[key].load() == 0) return -1;
  TRACE(TR_THREAD, "TSD register cleanup key, cuf: %u, %p\n", key,
        reinterpret_cast<void*>(cleanup));
  CleanUpFunctions[key].store(cleanup);
  return 0;
}

int pkTSD_setspecific(unsigned key, void* value) {
  if (key >= TSD_MAX_KEYS) return -1;
  pkMutexGuard hold(&TSDmutex);
  TRACE(TR_THREAD, "TSD set specific key, data: %u, %p\n", key, value);
  int row = ownRow();
  if (row < 0) {
    for (unsigned i = 0; i < TSD_MAX_THREADS; ++i) {
      if (TSDthreadID[i].load() == NULLTHREADID && ThrdSpecificData[0][i].load() == nullptr) {
        row = static_cast<int>(i);
        break;
      }
    }
    if (row < 0) return -1;
    TSDinCleanuUp[row].store(0);
    TSDdonotSignal[row].store(0);
    // The values of a row's former thread are gone by now (its clean-ups ran);
    // what a key without clean-up left behind is not this thread's.
    for (unsigned k = 1; k < TSD_MAX_KEYS; ++k) ThrdSpecificData[k][row].store(nullptr);
    TSDthreadID[row].store(psThreadSelf());
  }
  ThrdSpecificData[key][row].store(value);
  TSDgeneration.fetch_add(1);
  return 0;
}

void* pkTSD_getspecific(unsigned key) {
  if (key >= TSD_MAX_KEYS) return nullptr;
  int row = ownRow();
  return row < 0 ? nullptr : ThrdSpecificData[key][row].load();
}

void* pkTSD_getrelatedTSD(unsigned key) {
  if (key >= TSD_MAX_KEYS) return nullptr;
  psThreadId_t tid = psThreadSelf();
  // A chain of parents is at most as long as there are rows; the bound keeps a
  // descriptor reused while we walk from sending us round in a circle.
  for (unsigned hops = 0; hops <= TSD_MAX_THREADS; ++hops) {
    int row = rowOf(tid);
    if (row < 0) return nullptr;
    void* value = ThrdSpecificData[key][row].load();
    if (value != nullptr) return value;
    if (row == 0 || key == 0) return nullptr;
    Threaddesc* desc = static_cast<Threaddesc*>(ThrdSpecificData[0][row].load());
    parentThreadId parent = NULLTHREADID;
    if (desc == nullptr) return nullptr;
    thrd_parentThreadId(desc, &parent);
    if (parent == NULLTHREADID) return nullptr;
    tid = parent;
  }
  return nullptr;
}

uint64_t pkTSD_generation() { return TSDgeneration.load(std::memory_order_acquire); }

void* pkTSD_getGivenIndex(unsigned key, unsigned row) {
  if (key >= TSD_MAX_KEYS || row >= TSD_MAX_THREADS) return nullptr;
  return ThrdSpecificData[key][row].load();
}

int pkTSD_inCleanUp(psThreadId_t tid) {
  TRACE(TR_THREAD, "pkTSD_inCleanUp, thrdID %lu\n", static_cast<unsigned long>(tid));
  int row;
  int on = 0;
  {
    pkMutexGuard hold(&TSDmutex);
    row = rowOf(tid);
    if (row >= 0) on = TSDinCleanuUp[row].load();
  }
  TRACE(TR_THREAD, "return %s, i %d\n", on ? "true" : "false", row);
  return on;
}

int pkTSD_DonotSignal(psThreadId_t tid) {
  TRACE(TR_THREAD, "pkTSD_DonotSignal, thrdID %lu\n", static_cast<unsigned long>(tid));
  int row = rowOf(tid);
  int on = row >= 0 ? TSDdonotSignal[row].load() : 0;
  TRACE(TR_THREAD, "return %s, i %d\n", on ? "true" : "false", row);
  return on;
}

void pkTSD_setDonotSignal() {
  int row = ownRow();
  if (row >= 0) TSDdonotSignal[row].store(1);
}

void pkTSD_setDonotSignalID(psThreadId_t tid) {
  TRACE(TR_THREAD, "Setting the donotSignal bit for thread %lu\n", static_cast<unsigned long>(tid));
  int row = rowOf(tid);
  if (row >= 0) TSDdonotSignal[row].store(1);
}

void pkTSD_deleteTSD(void* value) {
  if (value != nullptr) dsFree(value);
}

void pkTSD_callCleanUps() {
  int row = ownRow();
  if (row < 0) return;
  TSDinCleanuUp[row].store(1);
  TRACE(TR_THREAD, "Setting inCleanup, thrdID %lu, index %d\n",
        static_cast<unsigned long>(psThreadSelf()), row);
  for (int key = static_cast<int>(TSD_MAX_KEYS) - 1; key >= 0; --key) {
    if (TR_THREAD)
      trSeamPrintf(trSrcFile, __LINE__,
                   "TSD callCleanUps i, key: %d, %d; ThrdSpecificData[key][i], [0][i]: %p, "
                   "%p.CleanUpFunctions[key] = %p\n",
                   row, key, ThrdSpecificData[key][row].load(), ThrdSpecificData[0][row].load(),
                   reinterpret_cast<void*>(CleanUpFunctions[key].load()));
    cleanUpValue(static_cast<unsigned>(key), static_cast<unsigned>(row));
  }
  TSDthreadID[row].store(NULLTHREADID);
  TSDgeneration.fetch_add(1);
}

int pkTSD_anyRowHeld() {
  for (unsigned i = 0; i < TSD_MAX_THREADS; ++i)
    if (TSDthreadID[i].load() != NULLTHREADID) return 1;
  return 0;
}

void pkTSDfinalCleanUps() {
  for (int row = static_cast<int>(TSD_MAX_THREADS) - 1; row >= 0; --row) {
    for (int key = static_cast<int>(TSD_MAX_KEYS) - 1; key >= 0; --key) {
      if (ThrdSpecificData[key][row].load() == nullptr) continue;
      TRACE(TR_THREAD, "TSD final clean found i, key: %d, %d\n", row, key);
      cleanUpValue(static_cast<unsigned>(key), static_cast<unsigned>(row));
    }
  }
  for (unsigned k = 0; k < TSD_MAX_KEYS; ++k) TSDkey[k].store(0);
}
