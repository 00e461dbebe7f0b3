// The thread manager Thread_o: starts named threads and keeps a descriptor for
// each, gives them thread-specific values under fourteen keys, passes results,
// waits for the shutdown signal and stops every managed thread at shutdown.
// One per process, in anchor slot 0. Lock order: the release lock, the
// manager's lock, then its descriptor table's lock.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"

constexpr int THRD_MAX_THREADS = 60;      // live managed threads, the main thread included
constexpr int THRD_NAME_LEN = 32;         // longer names are cut to this many characters
constexpr int THRD_KERNEL_NAME_LEN = 15;  // what the kernel keeps of a thread's name
constexpr int THRD_FREE_CACHE = 16;       // released descriptors kept for reuse
constexpr int THRD_TABLE_GROWTH = 20;     // entries the descriptor table grows by
constexpr int THRD_KEY_COUNT = 14;        // thread-specific keys of the manager
constexpr int THRD_RESERVED_ENTRIES = 18;
// How long thrdExitAllThreads waits for the threads it asked to end; what has
// not ended by then is left to the process exit.
constexpr int THRD_END_WAIT_MS = 2000;

// Key indices of the manager with a fixed use; 3-13 belong to other subsystems.
constexpr unsigned THRD_KEY_DESC = 0;     // the thread's own Threaddesc
constexpr unsigned THRD_KEY_OPTIONS = 1;  // the thread's copy of the options
constexpr unsigned THRD_KEY_ALLOC = 2;    // a plain allocation, freed at thread end

typedef pthread_attr_t threadattrib;
typedef psThreadId_t parentThreadId;
typedef void (*thrdCleanUp_t)(void*);

// A growable table of pointers. A zero entry is free; a reserved entry not yet
// filled holds THRD_ENTRY_RESERVED.
struct Objmgr_o {
  MutexDesc* mutex;  // guards capacity, entries and every entry
  int capacity;
  void** entries;  // entries[0, capacity)
};
#define THRD_ENTRY_RESERVED (reinterpret_cast<void*>(-1L))

// One per managed thread. Fields in order.
struct Threaddesc {
  int tableIndex;
  int parentIndex;        // -1 when the creator is not a managed thread
  psThreadId_t threadId;  // set by the thread itself once it runs; 0 until then
  unsigned handle;
  int result;
  int waiter;    // 1: signal cond at finish
  int detached;  // 1 unless the creation attributes say joinable
  int finished;
  pthread_cond_t cond;
  void* reserved[THRD_RESERVED_ENTRIES];  // null (empty) when handed out
  Threaddesc* nextFree;                   // link of the free-descriptor list
  thrdCleanUp_t cleanUp;                  // run with cleanUpArg when the descriptor is released
  void* cleanUpArg;
  char name[THRD_NAME_LEN + 1];  // the whole name; the kernel gets a cut copy
  int endSignalSent;             // 1 once the thread was asked to end: it is gone or going
  int live;                      // 1 while the thread counts in the live count
};

// The start record handed to a new thread; the thread frees it.
struct Thread_o;
struct ThreadStarted;  // the creator's wait for the new thread's registration
struct Threadstart {
  int (*start)(void*);
  void* arg;
  Threaddesc* desc;
  Thread_o* mgr;
  ThreadStarted* started;  // told once the thread's id is in its descriptor
};

// The private part, in the same allocation right after Thread_o.
struct ThrdmgrPriv {
  unsigned keys[THRD_KEY_COUNT];  // thread-specific key of each key index
  MutexDesc* mutex;               // counts, free list, each step of a table walk
  int liveCount;                  // live managed threads
  int finishedCount;              // finished joinable threads
  Threaddesc* freeList;
  int freeCount;
  Objmgr_o table;  // the descriptors by table index
  // Held while the end signal is sent and while a descriptor leaves the
  // table: a thread in the table has not finished its release, so the end
  // signal never reaches an ended thread. Real even after the shutdown signal
  // (when the MutexDesc wrappers do nothing).
  pthread_mutex_t releaseLock;
  // Threads inside their descriptor's release, under releaseLock: a thread
  // out of the table still uses the manager until its release is over.
  int releasing;
  // Broadcast under releaseLock whenever a release ends.
  pthread_cond_t released;
  Thread_o* nextManager;  // the next of the process's managers (thrdmgr.cpp)
};

struct Thread_o {
  int (*BeginNamedThread)(Thread_o*, int (*)(void*), void*, threadattrib*, char*, unsigned);
  int (*AnyChildren)(Thread_o*);
  void (*FinishThread)(Thread_o*, int);
  int (*setTSD)(Thread_o*, void*, unsigned);
  void* (*returnTSD)(Thread_o*, unsigned);
  void* (*TSDgivenIndex)(Thread_o*, unsigned, unsigned);
  unsigned (*matchString)(Thread_o*, unsigned, char*);
  void (*removeTSDdata)(Thread_o*, unsigned);
  char* (*returnThreadName)(Thread_o*);
  int (*getTable_id)(Thread_o*);
  int (*returnResult)(Thread_o*);
  void (*setResult)(Thread_o*, int);
  void (*WaitforShutdown)(Thread_o*);
  void (*ExitAllThreads)(Thread_o*);
  void (*RegisterCleanUp)(Thread_o*, thrdCleanUp_t, void*);
  void* signalSets;  // psSignalSets_t made by psSetupSignals (dsFree)
  ThrdmgrPriv* priv;
};

// The clean-up of each thread's options copy (THRD_KEY_OPTIONS), which the
// options unit owns; start-up sets it before it makes the manager. Managers
// made before it is set leave that key without a clean-up.
void thrdSetOptionsCleanUp(thrdCleanUp_t fn);

// cleanUps: fourteen clean-up functions by key index; entries 0-2 are written
// here (entry 1 with the options clean-up above), 3-13 are the caller's (a null
// array gives none). The second argument is not used. Null on any failure.
// Blocks the shutdown signals in the caller.
Thread_o* new_ThreadMgrObject(thrdCleanUp_t* cleanUps, Thread_o* unused);
// Null is ignored.
void delete_ThreadMgrObject(Thread_o* mgr);

// 0 when started; -1 with 60 live threads, or without descriptor or start
// record; else psThreadCreate's error. Null attributes: detached, with the
// stack size when not 0.
int thrd_BeginNamedThread(Thread_o* mgr, int (*start)(void*), void* arg, threadattrib* attr,
                          char* name, unsigned stackSize);
// Ends the calling managed thread with the result; returns only when the
// caller has no descriptor. However a managed thread ends (returning from its
// start function, here, psThreadExit, pthread_exit), its live-count slot, its
// thread-specific row and its descriptor are given back.
void thrd_FinishThread(Thread_o* mgr, int result);
// 1 when a managed thread names the caller as its parent.
int thrd_AnyChildren(Thread_o* mgr);
// Key index 0-13; -1 / null for another index.
int thrd_setTSD(Thread_o* mgr, void* value, unsigned keyIndex);
void* thrd_returnTSD(Thread_o* mgr, unsigned keyIndex);
void* thrd_TSDgivenIndex(Thread_o* mgr, unsigned keyIndex, unsigned row);
// The first row whose value under the key is a string equal to text; 0 when none.
unsigned thrd_matchString(Thread_o* mgr, unsigned keyIndex, char* text);
// Clears and frees (dsFree) the caller's own value under the key.
void thrd_removeTSDdata(Thread_o* mgr, unsigned keyIndex);
// The caller's full name, "unknown" without a descriptor.
char* thrd_returnThreadName(Thread_o* mgr);
// The caller's table index, -1 without a descriptor.
int thrd_getTable_id(Thread_o* mgr);
int thrd_returnResult(Thread_o* mgr);
void thrd_setResult(Thread_o* mgr, int result);
// Blocks until a signal of the shutdown set arrives, or until the calling
// thread is asked to end (then psThreadEndRequested tells it).
void thrd_WaitforShutdown(Thread_o* mgr);
// Asks every other live managed thread that may take the end signal to end,
// and waits up to THRD_END_WAIT_MS for them to be gone; a thread ends where it
// tests psThreadEndRequested and returns, never inside the signal's handler.
// A thread already inside the clean-ups of its thread-specific data is not
// signalled, but waited for in the same way.
// The lock wrappers stay real: a thread that has not ended by the bound
// (thrdThreadsLeft) may be inside any lock.
void thrdExitAllThreads(Thread_o* mgr);
// Threads asked to end (thrdExitAllThreads, thrdKillAllThreadsByName) that
// have not ended yet. Common shut-down keeps everything they may use while
// any is left.
int thrdThreadsLeft(Thread_o* mgr);
// Waits up to waitMs for every managed thread but the caller to have ended
// and finished its release, after which none of them uses the manager: 0, or
// how many are still there. Asks nobody to end.
int thrdWaitOthersReleased(Thread_o* mgr, int waitMs);
// Records fn(arg) in the caller's descriptor, run when it is released.
void thrdRegisterCleanUp(Thread_o* mgr, thrdCleanUp_t fn, void* arg);
// The key-0 clean-up: releases a thread's descriptor.
void thrd_CleanUpDesc(void* desc);
// The parent's thread id, or 0 when there is none; returns 0. Finds the manager
// through anchor slot 0.
int thrd_parentThreadId(Threaddesc* desc, parentThreadId* parent);
// Asks every live managed thread with this name to end (the end signal); does
// not wait for them.
void thrdKillAllThreadsByName(char* name);

// Table operations; each takes the table's lock.
int mgrInit_table(Objmgr_o* t);  // 0, -1 without a mutex
void mgrDelete_table(Objmgr_o* t);
int mgrGetnext_table(Objmgr_o* t);  // reserved index, -1 on failure
int mgrExtend_table(Objmgr_o* t);   // with the lock held: old capacity, -1
void mgrClearIndex(Objmgr_o* t, int index);
void mgrGetTopEntry(Objmgr_o* t, void** out);
int mgrPutEntry(Objmgr_o* t, void* ptr, int highest);  // 0, 931 above highest
int mgrPutEntryatTop(Objmgr_o* t, void* ptr);

// Blocks the end signal in the calling thread for the life of a scope, so that
// it does not interrupt the manager's own waits; a pending end signal arrives
// when the scope ends.
class thrdEndSignalBlock {
 public:
  thrdEndSignalBlock();
  ~thrdEndSignalBlock();
  thrdEndSignalBlock(const thrdEndSignalBlock&) = delete;
  thrdEndSignalBlock& operator=(const thrdEndSignalBlock&) = delete;

 private:
  sigset_t saved_;
};
