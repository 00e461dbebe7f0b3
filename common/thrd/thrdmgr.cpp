// The thread manager and its descriptor table.
#include "common/thrd/thrdmgr.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/pssignal.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "thrdmgr.cpp";

namespace {
// Read by every new manager; set by start-up before it makes one.
std::atomic<thrdCleanUp_t> OptionsCleanUp{nullptr};
}  // namespace

// ---- End-signal block ----

thrdEndSignalBlock::thrdEndSignalBlock() {
  sigset_t end;
  sigemptyset(&end);
  sigaddset(&end, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &end, &saved_);
}

thrdEndSignalBlock::~thrdEndSignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// ---- Descriptor table ----

namespace {

// Every table operation ends by releasing the lock; its failure is the result.
int releaseTable(Objmgr_o* t, int rc) {
  int urc = pkReleaseMutex(t->mutex);
  return urc != 0 ? urc : rc;
}

// The first free entry, extending the table when none is; -1 when it cannot
// grow. With the table's lock held.
int firstFreeLocked(Objmgr_o* t) {
  for (int i = 0; i < t->capacity; ++i)
    if (t->entries[i] == nullptr) return i;
  return mgrExtend_table(t);
}

}  // namespace

int mgrInit_table(Objmgr_o* t) {
  t->capacity = 0;
  t->entries = nullptr;
  t->mutex = pkCreateMutex();
  return t->mutex == nullptr ? -1 : 0;
}

void mgrDelete_table(Objmgr_o* t) {
  if (t == nullptr) return;
  if (t->entries != nullptr) dsFree(t->entries);
  t->entries = nullptr;
  t->capacity = 0;
  pkDestroyMutex(t->mutex);
  t->mutex = nullptr;
}

int mgrExtend_table(Objmgr_o* t) {
  const int old = t->capacity;
  void** grown = static_cast<void**>(dsCalloc(old + THRD_TABLE_GROWTH, sizeof(void*)));
  if (grown == nullptr) return -1;
  if (t->entries != nullptr) {
    memcpy(grown, t->entries, sizeof(void*) * old);
    dsFree(t->entries);
  }
  t->entries = grown;
  t->capacity = old + THRD_TABLE_GROWTH;
  return old;
}

int mgrGetnext_table(Objmgr_o* t) {
  if (pkAcquireMutex(t->mutex) != 0) return -1;
  int index = firstFreeLocked(t);
  if (index >= 0) t->entries[index] = THRD_ENTRY_RESERVED;
  // An index is no result code: a failed release gives -1.
  return pkReleaseMutex(t->mutex) != 0 ? -1 : index;
}

void mgrClearIndex(Objmgr_o* t, int index) {
  if (pkAcquireMutex(t->mutex) != 0) return;
  if (index >= 0 && index < t->capacity) t->entries[index] = nullptr;
  pkReleaseMutex(t->mutex);
}

void mgrGetTopEntry(Objmgr_o* t, void** out) {
  if (pkAcquireMutex(t->mutex) != 0) {
    *out = nullptr;
    return;
  }
  if (t->entries == nullptr || t->capacity == 0) {
    *out = nullptr;
  } else {
    *out = t->entries[0];
    memmove(t->entries, t->entries + 1, sizeof(void*) * (t->capacity - 1));
    t->entries[t->capacity - 1] = nullptr;
  }
  pkReleaseMutex(t->mutex);
}

int mgrPutEntry(Objmgr_o* t, void* ptr, int highest) {
  int rc = pkAcquireMutex(t->mutex);
  if (rc != 0) return rc;
  int index = firstFreeLocked(t);
  if (index < 0)
    rc = -1;
  else if (index > highest)
    rc = RC_INDEX_LIMIT;
  else
    t->entries[index] = ptr;
  return releaseTable(t, rc);
}

int mgrPutEntryatTop(Objmgr_o* t, void* ptr) {
  int rc = pkAcquireMutex(t->mutex);
  if (rc != 0) return rc;
  int index = firstFreeLocked(t);
  if (index < 0) {
    rc = -1;
  } else {
    memmove(t->entries + 1, t->entries, sizeof(void*) * index);
    t->entries[0] = ptr;
  }
  return releaseTable(t, rc);
}

// ---- Manager ----

namespace {

char kUnknownName[] = "unknown";
char kMainName[] = "main";

// The manager's lock, taken with the end signal blocked.
class ManagerLock {
 public:
  explicit ManagerLock(ThrdmgrPriv* p) : guard_(p->mutex) {}

 private:
  thrdEndSignalBlock block_;  // declared first: blocked before the lock, restored after it
  pkMutexGuard guard_;
};

// The release lock (see ThrdmgrPriv), taken with the end signal blocked.
class ReleaseLock {
 public:
  explicit ReleaseLock(ThrdmgrPriv* p) : m_(&p->releaseLock) { pthread_mutex_lock(m_); }
  ~ReleaseLock() { pthread_mutex_unlock(m_); }
  ReleaseLock(const ReleaseLock&) = delete;
  ReleaseLock& operator=(const ReleaseLock&) = delete;

 private:
  thrdEndSignalBlock block_;
  pthread_mutex_t* m_;
};

int tableCapacity(Objmgr_o* t) {
  pkMutexGuard hold(t->mutex);
  return t->capacity;
}

// The descriptor at an index; null for a free, reserved or missing entry.
Threaddesc* descAt(Objmgr_o* t, int index) {
  pkMutexGuard hold(t->mutex);
  if (index < 0 || index >= t->capacity) return nullptr;
  void* e = t->entries[index];
  return e == THRD_ENTRY_RESERVED ? nullptr : static_cast<Threaddesc*>(e);
}

void storeAt(Objmgr_o* t, int index, void* ptr) {
  pkMutexGuard hold(t->mutex);
  if (index >= 0 && index < t->capacity) t->entries[index] = ptr;
}

// Clears the entry only while it still holds this descriptor.
void clearIfHeld(Objmgr_o* t, int index, void* ptr) {
  pkMutexGuard hold(t->mutex);
  if (index >= 0 && index < t->capacity && t->entries[index] == ptr) t->entries[index] = nullptr;
}

// Whether ptr is one of the table's descriptors: a pointer from outside is
// checked before it is followed.
bool tableHolds(Objmgr_o* t, const void* ptr) {
  pkMutexGuard hold(t->mutex);
  for (int i = 0; i < t->capacity; ++i)
    if (t->entries[i] == ptr) return true;
  return false;
}

Thread_o* anchorManager() {
  DccAnchor* anchor = GAnchorP;
  return anchor ? static_cast<Thread_o*>(anchor->get(ANCHOR_THREAD_MGR)) : nullptr;
}

// Every manager made and not yet deleted, linked through nextManager. A
// descriptor's clean-up knows only the descriptor: it gives it back to the
// manager whose table holds it, whichever manager the anchor names. A real
// lock, so that it works after the shutdown signal too; taken before any
// table's lock.
pthread_mutex_t managersLock = PTHREAD_MUTEX_INITIALIZER;
Thread_o* managers = nullptr;

void addManager(Thread_o* mgr) {
  pthread_mutex_lock(&managersLock);
  mgr->priv->nextManager = managers;
  managers = mgr;
  pthread_mutex_unlock(&managersLock);
}

void removeManager(Thread_o* mgr) {
  pthread_mutex_lock(&managersLock);
  for (Thread_o** at = &managers; *at != nullptr; at = &(*at)->priv->nextManager) {
    if (*at == mgr) {
      *at = mgr->priv->nextManager;
      break;
    }
  }
  pthread_mutex_unlock(&managersLock);
}

// The manager whose table holds d; null when none does (its manager is gone).
Thread_o* managerHolding(const Threaddesc* d) {
  pthread_mutex_lock(&managersLock);
  Thread_o* found = nullptr;
  for (Thread_o* m = managers; m != nullptr && found == nullptr; m = m->priv->nextManager)
    if (tableHolds(&m->priv->table, d)) found = m;
  pthread_mutex_unlock(&managersLock);
  return found;
}

Threaddesc* ownDesc(Thread_o* mgr) {
  if (mgr == nullptr) return nullptr;
  return static_cast<Threaddesc*>(pkTSD_getspecific(mgr->priv->keys[THRD_KEY_DESC]));
}

void destroyDesc(Threaddesc* d) {
  psDestroyCondition(&d->cond);
  dsFree(d);
}

// A zeroed descriptor with its condition; null on failure.
Threaddesc* allocDesc() {
  Threaddesc* d = static_cast<Threaddesc*>(dsCalloc(1, sizeof(Threaddesc)));
  if (d == nullptr) return nullptr;
  if (psCreateCondition(&d->cond) != 0) {
    dsFree(d);
    return nullptr;
  }
  return d;
}

// A descriptor with a table index, or null. With the manager's lock held.
Threaddesc* takeDescLocked(ThrdmgrPriv* p) {
  Threaddesc* d = p->freeList;
  if (d != nullptr) {
    p->freeList = d->nextFree;
    p->freeCount--;
  } else {
    d = allocDesc();
    if (d == nullptr) return nullptr;
  }
  d->parentIndex = 0;
  d->threadId = 0;
  d->handle = 0;
  d->result = 0;
  d->waiter = 0;
  d->detached = 1;
  d->finished = 0;
  for (void*& r : d->reserved) r = nullptr;
  d->nextFree = nullptr;
  d->cleanUp = nullptr;
  d->cleanUpArg = nullptr;
  d->name[0] = '\0';
  d->endSignalSent = 0;
  d->live = 0;
  int index = mgrGetnext_table(&p->table);
  if (index < 0) {
    destroyDesc(d);
    return nullptr;
  }
  storeAt(&p->table, index, d);
  d->tableIndex = index;
  return d;
}

void copyName(char* to, const char* from, int len) {
  strncpy(to, from ? from : "", len);
  to[len] = '\0';
}

// The finishing bookkeeping: gives back the thread's live-count slot, passes
// a joinable thread's result, and hands its children to its parent. Once per
// descriptor. With the manager's lock held.
void finishLocked(ThrdmgrPriv* p, Threaddesc* d, int result) {
  if (!d->live) return;
  d->live = 0;
  p->liveCount--;
  if (!d->detached) {
    d->result = result;
    d->finished = 1;
    p->finishedCount++;
    if (d->waiter) psSignalCondition(&d->cond);
  }
  const int cap = tableCapacity(&p->table);
  for (int i = 0; i < cap; ++i) {
    Threaddesc* e = descAt(&p->table, i);
    if (e != nullptr && e != d && e->parentIndex == d->tableIndex) e->parentIndex = d->parentIndex;
  }
}

// Takes the descriptor out of the table, runs its clean-up function outside
// the locks, and keeps the descriptor for reuse or frees it. A thread that
// ended without FinishThread is finished here first.
void freeThreadDesc(Thread_o* mgr, Threaddesc* d) {
  ThrdmgrPriv* p = mgr->priv;
  thrdEndSignalBlock block;
  thrdCleanUp_t fn;
  void* arg;
  {
    ReleaseLock release(p);
    ManagerLock hold(p);
    p->releasing++;
    finishLocked(p, d, d->result);
    fn = d->cleanUp;
    arg = d->cleanUpArg;
    d->cleanUp = nullptr;
    d->cleanUpArg = nullptr;
    clearIfHeld(&p->table, d->tableIndex, d);
  }
  if (fn != nullptr) fn(arg);
  bool keep;
  {
    ManagerLock hold(p);
    keep = p->freeCount < THRD_FREE_CACHE;
    if (keep) {
      d->nextFree = p->freeList;
      p->freeList = d;
      p->freeCount++;
    }
  }
  if (!keep) destroyDesc(d);
  ReleaseLock release(p);
  p->releasing--;
  pthread_cond_broadcast(&p->released);
}

// The finishing bookkeeping of FinishThread.
void finishDesc(Thread_o* mgr, Threaddesc* d, int result) {
  ManagerLock hold(mgr->priv);
  finishLocked(mgr->priv, d, result);
}

// Gives back what a managed thread still holds when its start frame is left,
// however that happens: a return, FinishThread, psThreadExit or a pthread_exit
// of its own, whose unwinding runs this destructor. The row, and through key
// 0 the descriptor, go with the thread-specific clean-ups, which do nothing
// once they have run; a descriptor that never got a row is released here.
class ThreadEnd {
 public:
  ThreadEnd(Thread_o* mgr, Threaddesc* unstored) : mgr_(mgr), unstored_(unstored) {}
  ~ThreadEnd() {
    pkTSD_callCleanUps();
    if (unstored_ != nullptr) freeThreadDesc(mgr_, unstored_);
  }
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;

 private:
  Thread_o* mgr_;
  Threaddesc* unstored_;
};

// The kernel keeps THRD_KERNEL_NAME_LEN characters of a name and refuses a
// longer one, so it gets a cut copy; the descriptor keeps the whole name.
void setKernelName(const char* name) {
  char cut[THRD_KERNEL_NAME_LEN + 1];
  copyName(cut, name, THRD_KERNEL_NAME_LEN);
  pthread_setname_np(pthread_self(), cut);
}

// Stores the descriptor under key 0. A row may still be held for a moment by
// a thread that has finished but not yet given it up, so a full table is
// tried again for up to a second.
bool storeOwnDesc(Thread_o* mgr, Threaddesc* d) {
  const unsigned key = mgr->priv->keys[THRD_KEY_DESC];
  for (int tries = 0; tries < 100; ++tries) {
    if (pkTSD_setspecific(key, d) == 0) return true;
    psThreadDelay(10);
  }
  return false;
}

}  // namespace

// The creator of a thread waits on this, on its own stack, until the thread
// has registered: from then on it can be signalled by its id.
struct ThreadStarted {
  std::mutex m;
  std::condition_variable cv;
  bool registered = false;
};

namespace {

void startThread2(Threadstart* ts) {
  Threaddesc* d = ts->desc;
  Thread_o* mgr = ts->mgr;
  int (*start)(void*) = ts->start;
  void* arg = ts->arg;
  ThreadStarted* started = ts->started;
  TRACE(TR_THREAD, "Starting thread %s\n", d->name);
  setKernelName(d->name);
  const bool stored = storeOwnDesc(mgr, d);
  bool endAsked;
  {
    ManagerLock hold(mgr->priv);
    d->threadId = psThreadSelf();
    endAsked = d->endSignalSent != 0;
  }
  dsFree(ts);
  if (started != nullptr) {
    // Told under the lock: the creator cannot leave (and its record go)
    // before this thread lets go of it, and this thread never touches it after.
    std::lock_guard<std::mutex> g(started->m);
    started->registered = true;
    started->cv.notify_one();
  }
  // Asked to end before it had an id to be signalled by.
  if (endAsked) psThreadNoteEndRequest();
  if (!stored)
    TRLOG(TR_THREAD, "Thread %s runs without thread-specific data: all rows are held.\n", d->name);
  ThreadEnd end(mgr, stored ? nullptr : d);
  int rc = start(arg);
  if (stored) thrd_FinishThread(mgr, rc);
  finishDesc(mgr, d, rc);
  psThreadExit(reinterpret_cast<void*>(static_cast<intptr_t>(rc)), 0);
}

void* startThread(void* p) {
  startThread2(static_cast<Threadstart*>(p));
  return nullptr;
}

// The operation slots, in the interface's order.
const Thread_o kThreadOps = {
    .BeginNamedThread = thrd_BeginNamedThread,
    .AnyChildren = thrd_AnyChildren,
    .FinishThread = thrd_FinishThread,
    .setTSD = thrd_setTSD,
    .returnTSD = thrd_returnTSD,
    .TSDgivenIndex = thrd_TSDgivenIndex,
    .matchString = thrd_matchString,
    .removeTSDdata = thrd_removeTSDdata,
    .returnThreadName = thrd_returnThreadName,
    .getTable_id = thrd_getTable_id,
    .returnResult = thrd_returnResult,
    .setResult = thrd_setResult,
    .WaitforShutdown = thrd_WaitforShutdown,
    .ExitAllThreads = thrdExitAllThreads,
    .RegisterCleanUp = thrdRegisterCleanUp,
    .signalSets = nullptr,
    .priv = nullptr,
};

// Deletes a manager whose construction failed after the main thread's
// descriptor was stored: the key-0 value must not outlive it.
Thread_o* failConstruction(Thread_o* mgr, Threaddesc* mainDesc) {
  if (mainDesc != nullptr) {
    pkTSD_setspecific(mgr->priv->keys[THRD_KEY_DESC], nullptr);
    clearIfHeld(&mgr->priv->table, mainDesc->tableIndex, mainDesc);
    destroyDesc(mainDesc);
  }
  delete_ThreadMgrObject(mgr);
  return nullptr;
}

}  // namespace

void thrdSetOptionsCleanUp(thrdCleanUp_t fn) { OptionsCleanUp.store(fn); }

Thread_o* new_ThreadMgrObject(thrdCleanUp_t* cleanUps, Thread_o*) {
  Thread_o* mgr = static_cast<Thread_o*>(dsCalloc(1, sizeof(Thread_o) + sizeof(ThrdmgrPriv)));
  if (mgr == nullptr) return nullptr;
  *mgr = kThreadOps;
  ThrdmgrPriv* p = reinterpret_cast<ThrdmgrPriv*>(mgr + 1);
  mgr->priv = p;

  thrdCleanUp_t none[THRD_KEY_COUNT] = {};
  thrdCleanUp_t* fns = cleanUps ? cleanUps : none;
  fns[THRD_KEY_DESC] = thrd_CleanUpDesc;
  fns[THRD_KEY_OPTIONS] = OptionsCleanUp.load();
  fns[THRD_KEY_ALLOC] = pkTSD_deleteTSD;
  for (int i = 0; i < THRD_KEY_COUNT; ++i) {
    if (pkTSD_key_create(&p->keys[i], fns[i], 0) != 0) {
      dsFree(mgr);
      return nullptr;
    }
  }

  p->mutex = pkCreateMutex();
  if (p->mutex == nullptr || pthread_mutex_init(&p->releaseLock, nullptr) != 0) {
    pkDestroyMutex(p->mutex);
    dsFree(mgr);
    return nullptr;
  }
  if (pthread_cond_init(&p->released, nullptr) != 0) {
    pthread_mutex_destroy(&p->releaseLock);
    pkDestroyMutex(p->mutex);
    dsFree(mgr);
    return nullptr;
  }
  p->liveCount = 0;
  p->finishedCount = 0;
  p->freeList = nullptr;
  p->freeCount = 0;
  if (mgrInit_table(&p->table) != 0) return failConstruction(mgr, nullptr);
  addManager(mgr);

  Threaddesc* mainDesc;
  {
    ManagerLock hold(p);
    mainDesc = takeDescLocked(p);
  }
  if (mainDesc == nullptr) return failConstruction(mgr, nullptr);
  // The main thread has no parent: it is not its own child.
  mainDesc->parentIndex = -1;
  mainDesc->threadId = psThreadSelf();
  copyName(mainDesc->name, kMainName, THRD_NAME_LEN);
  mainDesc->live = 1;
  p->liveCount = 1;
  if (pkTSD_setspecific(p->keys[THRD_KEY_DESC], mainDesc) != 0)
    return failConstruction(mgr, mainDesc);

  if (psSetupSignals(&mgr->signalSets) != 0) return failConstruction(mgr, mainDesc);
  psThreadHandleSelf(&mainDesc->handle);

  // The cache saves allocations at thread start; a shortfall is harmless.
  while (p->freeCount < THRD_FREE_CACHE) {
    Threaddesc* d = allocDesc();
    if (d == nullptr) break;
    d->nextFree = p->freeList;
    p->freeList = d;
    p->freeCount++;
  }
  return mgr;
}

void delete_ThreadMgrObject(Thread_o* mgr) {
  if (mgr == nullptr) return;
  removeManager(mgr);
  ThrdmgrPriv* p = mgr->priv;
  while (p->freeList != nullptr) {
    Threaddesc* d = p->freeList;
    p->freeList = d->nextFree;
    destroyDesc(d);
  }
  p->freeCount = 0;
  mgrDelete_table(&p->table);
  if (p->mutex != nullptr) {
    pkDestroyMutex(p->mutex);
    p->mutex = nullptr;
    pthread_mutex_destroy(&p->releaseLock);
    pthread_cond_destroy(&p->released);
  }
  if (mgr->signalSets != nullptr) dsFree(mgr->signalSets);
  dsFree(mgr);
}

int thrd_BeginNamedThread(Thread_o* mgr, int (*start)(void*), void* arg, threadattrib* attr,
                          char* name, unsigned stackSize) {
  if (mgr == nullptr || start == nullptr) return -1;
  ThrdmgrPriv* p = mgr->priv;
  Threaddesc* self = ownDesc(mgr);
  Threaddesc* d = nullptr;
  bool full = false;
  {
    // The slot is counted as soon as it is granted, so two creators cannot
    // both take the last one; a failed start gives it back.
    ManagerLock hold(p);
    if (p->liveCount >= THRD_MAX_THREADS) {
      full = true;
    } else {
      d = takeDescLocked(p);
      if (d != nullptr) {
        p->liveCount++;
        d->live = 1;
        d->parentIndex = self ? self->tableIndex : -1;
        copyName(d->name, name, THRD_NAME_LEN);
      }
    }
  }
  if (full) {
    TRLOG(TR_THREAD, "Maximum number of threads exceeded.\n");
    return -1;
  }
  if (d == nullptr) return -1;

  // What the creation trace needs is copied now: the thread may end and its
  // descriptor be reused before the creator traces.
  const int newIndex = d->tableIndex;
  char newName[THRD_NAME_LEN + 1];
  copyName(newName, d->name, THRD_NAME_LEN);

  ThreadStarted started;
  Threadstart* ts = static_cast<Threadstart*>(dsMalloc(sizeof(Threadstart)));
  int rc = -1;
  if (ts != nullptr) {
    ts->start = start;
    ts->arg = arg;
    ts->desc = d;
    ts->mgr = mgr;
    ts->started = &started;
    // The thread records its own id once it runs: a zero id in the table
    // means not yet registered, and such a thread is never signalled.
    psThreadId_t newId = 0;
    ThreadCreate tc;
    tc.threadId = &newId;
    tc.attr = attr;
    tc.startFunc = startThread;
    tc.detached = &d->detached;
    tc.handle = &d->handle;
    tc.arg = ts;
    tc.stackSize = stackSize;
    rc = psThreadCreate(&tc);
    if (rc != 0) {
      TRLOG(TR_THREAD, "Thread creation failed; rc=%d.\n", rc);
      dsFree(ts);
    }
  }
  if (rc != 0) {
    {
      // No thread ran: nothing to finish but the slot.
      ManagerLock hold(p);
      d->live = 0;
      p->liveCount--;
    }
    freeThreadDesc(mgr, d);
    return rc;
  }

  {
    // The creator goes on once the new thread has registered itself.
    std::unique_lock<std::mutex> g(started.m);
    started.cv.wait(g, [&] { return started.registered; });
  }
  psThreadYield();
  if (TR_THREAD)
    trSeamPrintf(trSrcFile, __LINE__, "Thread %d (%s) has created new thread %d (%s)\n",
                 self ? self->tableIndex : -1, self ? self->name : kUnknownName, newIndex, newName);
  return 0;
}

void thrd_FinishThread(Thread_o* mgr, int result) {
  Threaddesc* d = ownDesc(mgr);
  if (d == nullptr) return;
  TRACE(TR_GENERAL, "Thread %s exiting, result =%d\n", d->name, result);
  finishDesc(mgr, d, result);
  psThreadExit(reinterpret_cast<void*>(static_cast<intptr_t>(result)), 0);
}

int thrd_AnyChildren(Thread_o* mgr) {
  Threaddesc* d = ownDesc(mgr);
  TRACE(TR_THREAD, "Looking for children for Thread %d (%s)\n", d ? d->tableIndex : -1,
        d ? d->name : kUnknownName);
  if (d == nullptr) return 0;
  ThrdmgrPriv* p = mgr->priv;
  const int cap = tableCapacity(&p->table);
  for (int i = 0; i < cap; ++i) {
    ManagerLock hold(p);
    Threaddesc* e = descAt(&p->table, i);
    if (e == nullptr) continue;
    if (TR_THREAD) {
      Threaddesc* parent = descAt(&p->table, e->parentIndex);
      trSeamPrintf(trSrcFile, __LINE__, "Thread %d (%s) has parent %d (%s)\n", e->tableIndex,
                   e->name, e->parentIndex, parent ? parent->name : kUnknownName);
    }
    if (e != d && e->parentIndex == d->tableIndex) return 1;
  }
  return 0;
}

int thrd_setTSD(Thread_o* mgr, void* value, unsigned keyIndex) {
  if (mgr == nullptr || keyIndex >= THRD_KEY_COUNT) return -1;
  return pkTSD_setspecific(mgr->priv->keys[keyIndex], value);
}

void* thrd_returnTSD(Thread_o* mgr, unsigned keyIndex) {
  if (mgr == nullptr || keyIndex >= THRD_KEY_COUNT) return nullptr;
  return pkTSD_getrelatedTSD(mgr->priv->keys[keyIndex]);
}

void* thrd_TSDgivenIndex(Thread_o* mgr, unsigned keyIndex, unsigned row) {
  if (mgr == nullptr || keyIndex >= THRD_KEY_COUNT) return nullptr;
  return pkTSD_getGivenIndex(mgr->priv->keys[keyIndex], row);
}

unsigned thrd_matchString(Thread_o* mgr, unsigned keyIndex, char* text) {
  if (mgr == nullptr || keyIndex >= THRD_KEY_COUNT || text == nullptr) return 0;
  const unsigned key = mgr->priv->keys[keyIndex];
  for (unsigned row = 0; row < TSD_MAX_THREADS; ++row) {
    const char* value = static_cast<const char*>(pkTSD_getGivenIndex(key, row));
    if (value != nullptr && strcmp(value, text) == 0) return row;
  }
  return 0;
}

void thrd_removeTSDdata(Thread_o* mgr, unsigned keyIndex) {
  if (mgr == nullptr || keyIndex >= THRD_KEY_COUNT) return;
  const unsigned key = mgr->priv->keys[keyIndex];
  void* value = pkTSD_getspecific(key);
  if (value == nullptr) return;
  pkTSD_setspecific(key, nullptr);
  dsFree(value);
}

char* thrd_returnThreadName(Thread_o* mgr) {
  Threaddesc* d = ownDesc(mgr);
  return d ? d->name : kUnknownName;
}

int thrd_getTable_id(Thread_o* mgr) {
  Threaddesc* d = ownDesc(mgr);
  return d ? d->tableIndex : -1;
}

int thrd_returnResult(Thread_o* mgr) {
  Threaddesc* d = ownDesc(mgr);
  return d ? d->result : 0;
}

void thrd_setResult(Thread_o* mgr, int result) {
  Threaddesc* d = ownDesc(mgr);
  if (d != nullptr) d->result = result;
}

void thrd_WaitforShutdown(Thread_o* mgr) {
  if (mgr != nullptr) psWaitShutdown(mgr->signalSets);
}

namespace {

// Asks the thread of a descriptor to end. One that has not recorded its id yet
// takes the request as it does (startThread2). With the release lock and the
// manager's lock held, so the thread has not ended yet.
void askToEnd(Threaddesc* e) {
  TRACE(TR_THREAD, "Terminating thread (%s).\n", e->name);
  e->endSignalSent = 1;
  if (e->threadId != 0) psThreadKill(e->threadId, 0);
}

// Threads asked to end that are still in the table, leaving out those that
// have since been marked do-not-signal, and threads inside their release.
// With the release lock held.
int askedStillThere(ThrdmgrPriv* p) {
  ManagerLock hold(p);
  int n = p->releasing;
  const int cap = tableCapacity(&p->table);
  for (int i = 0; i < cap; ++i) {
    Threaddesc* e = descAt(&p->table, i);
    if (e != nullptr && e->endSignalSent && !(e->threadId != 0 && pkTSD_DonotSignal(e->threadId)))
      ++n;
  }
  return n;
}

}  // namespace

void thrdExitAllThreads(Thread_o* mgr) {
  if (mgr == nullptr) return;
  ThrdmgrPriv* p = mgr->priv;
  Threaddesc* self = ownDesc(mgr);
  const psThreadId_t me = psThreadSelf();
  {
    // Asking and releasing exclude each other, so every descriptor seen here
    // belongs to a thread that has not ended, unless it was asked already.
    ReleaseLock release(p);
    {
      ManagerLock hold(p);
      for (int i = tableCapacity(&p->table) - 1; i >= 0; --i) {
        Threaddesc* e = descAt(&p->table, i);
        if (e == nullptr) continue;
        const psThreadId_t tid = e->threadId;
        if (e == self || e->endSignalSent || (tid != 0 && psThreadEqual(tid, me))) {
          // Neither this thread nor one asked before.
        } else if (tid == 0 || (!pkTSD_DonotSignal(tid) && !pkTSD_inCleanUp(tid))) {
          askToEnd(e);
        } else if (!pkTSD_DonotSignal(tid)) {
          // Ending already, inside the clean-ups of its thread-specific data:
          // not signalled there, but waited for like the others, since those
          // clean-ups use what the shut-down takes down after this wait.
          e->endSignalSent = 1;
        }
        psThreadYield();
      }
    }
    // Every release ends with a broadcast of `released`; the deadline bounds the wait for
    // threads that never reach a safe point, which are left to the process exit.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += THRD_END_WAIT_MS / 1000;
    until.tv_nsec += (THRD_END_WAIT_MS % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    int left;
    while ((left = askedStillThere(p)) > 0) {
      if (pthread_cond_clockwait(&p->released, &p->releaseLock, CLOCK_MONOTONIC, &until) ==
          ETIMEDOUT) {
        left = askedStillThere(p);
        if (left > 0)
          TRLOG(TR_THREAD, "%d thread(s) did not end; they are left to the process exit.\n", left);
        break;
      }
    }
  }
  // The locks stay real, after the shutdown signal too: a thread left here
  // may be inside the allocator or any other locked state, and locks that do
  // nothing under it would corrupt what they guard. A shut-down that gives
  // up on it releases nothing and ends the process without taking a lock.
}

int thrdWaitOthersReleased(Thread_o* mgr, int waitMs) {
  if (mgr == nullptr) return 0;
  ThrdmgrPriv* p = mgr->priv;
  Threaddesc* self = ownDesc(mgr);
  // A thread is in the table until its release takes it out, and counts in
  // `releasing` from then until the release is over, both under releaseLock.
  auto others = [&] {
    ManagerLock hold(p);
    int n = p->releasing;
    const int cap = tableCapacity(&p->table);
    for (int i = 0; i < cap; ++i) {
      Threaddesc* e = descAt(&p->table, i);
      if (e != nullptr && e != self) ++n;
    }
    return n;
  };
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += waitMs / 1000;
  until.tv_nsec += (waitMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  ReleaseLock release(p);
  int left;
  while ((left = others()) > 0)
    if (pthread_cond_clockwait(&p->released, &p->releaseLock, CLOCK_MONOTONIC, &until) ==
        ETIMEDOUT)
      return others();
  return 0;
}

int thrdThreadsLeft(Thread_o* mgr) {
  if (mgr == nullptr) return 0;
  ReleaseLock release(mgr->priv);
  return askedStillThere(mgr->priv);
}

void thrdRegisterCleanUp(Thread_o* mgr, thrdCleanUp_t fn, void* arg) {
  Threaddesc* d = ownDesc(mgr);
  if (d == nullptr) return;
  ManagerLock hold(mgr->priv);
  d->cleanUp = fn;
  d->cleanUpArg = arg;
}

void thrd_CleanUpDesc(void* descP) {
  Threaddesc* d = static_cast<Threaddesc*>(descP);
  if (d == nullptr) return;
  TRACE(TR_THREAD, "Thread %d (%s) TSD descP (%p) clean up.\n", d->tableIndex, d->name, descP);
  Thread_o* mgr = managerHolding(d);
  if (mgr != nullptr)
    freeThreadDesc(mgr, d);
  else
    destroyDesc(d);  // the manager is gone, and its table with it
}

int thrd_parentThreadId(Threaddesc* desc, parentThreadId* parent) {
  if (parent == nullptr) return 0;
  *parent = NULLTHREADID;
  Thread_o* mgr = anchorManager();
  if (mgr == nullptr || desc == nullptr) return 0;
  ThrdmgrPriv* p = mgr->priv;
  // Asked on every inherited thread-data lookup, so many times per object:
  // the lock is taken without blocking the end signal, whose handler only
  // notes the request and takes no lock, and the lookup changes nothing.
  pkMutexGuard hold(p->mutex);
  if (!tableHolds(&p->table, desc) || desc->parentIndex < 0) return 0;
  Threaddesc* e = descAt(&p->table, desc->parentIndex);
  if (e != nullptr) *parent = e->threadId;
  return 0;
}

void thrdKillAllThreadsByName(char* name) {
  Thread_o* mgr = anchorManager();
  if (mgr == nullptr || name == nullptr) return;
  ThrdmgrPriv* p = mgr->priv;
  ReleaseLock release(p);
  ManagerLock hold(p);
  const int cap = tableCapacity(&p->table);
  for (int i = 0; i < cap; ++i) {
    Threaddesc* e = descAt(&p->table, i);
    if (e == nullptr || e->endSignalSent || strcmp(e->name, name) != 0) continue;
    askToEnd(e);
  }
}
