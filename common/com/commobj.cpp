// The connection endpoint: its life, the generic operations, the method hooks
// under comm_mutex and the buffer pool.
#include "common/com/commobj.h"

#include "common/com/commload.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "common/com/commtcp.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psshm.h"
#include "common/ut/fifo.h"
#include "common/ut/trace.h"

// Gives every transport the same set of calls: each generic operation looks up the matching entry
// in the endpoint's methods table and forwards to it, or answers a fixed value when the entry is
// null. An endpoint is created with an empty table, so it does nothing until a method has been
// loaded into it. Process-wide init and end hooks sit in a separate table indexed by method and
// hook type, and share one mutex with commOpen. The buffer pool is a queue of free buffers hung on
// the endpoint; it is built by allocateBufferPool, lent from by comGetBuff and torn down by
// deallocateBufferPool.
static const char trSrcFile[] = "commobj.cpp";

// A designated initialiser leaves an omitted entry null without an error. These checks stop the
// build when an entry is added, so that kGenericOps and the method tables are brought up to date
// with it.
static_assert(sizeof(commMethodTable_t) == 22 * sizeof(void*), "22 method entries");
static_assert(sizeof(commFunc_t) == 22 * sizeof(void*), "22 generic operations");

namespace {

struct GlobalEntry {
  commGlobalFunc_t func;
  int disabled;  // nothing sets it
};
// Written only under comm_mutex once start-up is over.
GlobalEntry globalFunctionTable[COMM_METHOD_COUNT][2];
// Null until commMutexInit. There is one lock for all methods, not one per endpoint.
MutexDesc* comm_mutex = nullptr;

const commFunc_t kGenericOps = {
    .commLoad = commLoad,
    .commInit = commInit,
    .commOpen = commOpen,
    .commRead = commRead,
    .commReadAvailable = commReadAvailable,
    .commRecvBuff = commRecvBuff,
    .commGetBuff = commGetBuff,
    .commRetBuff = commRetBuff,
    .commWrite = commWrite,
    .commWriteAsync = commWriteAsync,
    .commFlush = commFlush,
    .commClose = commClose,
    .commAbort = commAbort,
    .commTerminate = commTerminate,
    .commInitInbound = commInitInbound,
    .commAcceptInbound = commAcceptInbound,
    .commTerminateInbound = commTerminateInbound,
    .commGetValue = commGetValue,
    .commLoadCommOptions = commLoadCommOptions,
    .commSetCommOption = commSetCommOption,
    .commGetCommOption = commGetCommOption,
    .commGetLastError = commGetLastError,
};

// The hook type is the second index of the table, so it must be exactly 0 or 1. Method 0 passes
// this test, although the sweeps over the table start at 1.
bool validHook(int method, int type) {
  return method >= 0 && method < COMM_METHOD_COUNT && (type == 0 || type == 1);
}

unsigned char* asBuffer(void* entry) { return static_cast<unsigned char*>(entry); }

// Empties the queue and frees what it held; the queue object itself stays for the caller to
// delete.
void releaseHeapPool(Comm_p* comm) {
  fifoObject* q = comm->shmFreeBuffers;
  void* entry = nullptr;
  while (q->fifoQreturnNumEntries(q) > 0) {
    if (q->fifoQFlushing(q, &entry) != 0 || entry == nullptr) break;
    // The end mark is a constant, not an address from rvqMalloc, so it must not reach rvqFree.
    if (asBuffer(entry) == DEATHTOKEN) continue;
    TRACE(TR_COMMDETAIL, "deallocateBufferPool:Freeing BUFFER %p.\n", entry);
    rvqFree(entry, trSrcFile, __LINE__);
  }
  // A buffer out on loan is not on the queue, so the loop above cannot find it. The holder is
  // cleared as well, so that its owner is not left with a pointer to freed memory.
  if (comm->lentHolder != nullptr && *comm->lentHolder != nullptr) {
    rvqFree(*comm->lentHolder, trSrcFile, __LINE__);
    *comm->lentHolder = nullptr;
  }
}

// A reopened endpoint: every entry is taken out once and the real buffers go
// back, so an end mark left by the last connection cannot end the next one.
void filterDeathTokens(Comm_p* comm, int wanted) {
  fifoObject* q = comm->shmFreeBuffers;
  if (TR_COMMDETAIL) q->fifoQdump(q);
  TRACE(TR_COMMDETAIL, "allocateBufferPool: Filtering out DEATHTOKENs from freeBufQueue\n");
  // The count is taken once, before the loop, because kept entries go back on the same queue and a
  // loop until empty would not end. With a buffer, an end mark and a buffer queued, n is 3 and
  // kept ends at 2.
  const int n = q->fifoQreturnNumEntries(q);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    void* entry = nullptr;
    if (q->fifoQFlushing(q, &entry) != 0) break;
    if (entry == nullptr || asBuffer(entry) == DEATHTOKEN) continue;
    if (q->fifoQinsert(q, entry) == 0) ++kept;
  }
  // A shortfall is only traced: a reopened pool is not topped up.
  if (kept < wanted)
    TRACE(TR_COMMDETAIL, "allocateBufferPool: Got %d buffers in queue instead of %d\n", kept,
          wanted);
}

}  // namespace

// ---- Endpoint life ----

Comm_p* commNewCommMethod(int memPool) {
  void* mem = mpAlloc(memPool, sizeof(Comm_p));
  if (mem == nullptr) return nullptr;
  memset(mem, 0, sizeof(Comm_p));
  // Construction comes before the assignments below, since it resets every member and would wipe
  // memPool and the function tables.
  Comm_p* comm = new (mem) Comm_p{};
  comm->memPool = memPool;
  commNewCommLoad(comm);
  return comm;
}

void commNewCommLoad(Comm_p* comm) {
  if (comm == nullptr) return;
  comm->commFunc = kGenericOps;
  // With all method entries null, the endpoint's generic operations return their fixed answers
  // until a method is loaded.
  comm->methods = commMethodTable_t{};
}

int commDestroyCommMethod(Comm_p*) { return 0; }

void commCopyComm(const Comm_p* source, Comm_p* target) {
  if (source == nullptr || target == nullptr) return;
  // A plain byte copy: a pointer held in the private area then refers to the same object from both
  // endpoints. The methods table and the pool fields are not copied, so the target needs its own.
  memcpy(target->methodPriv, source->methodPriv, sizeof target->methodPriv);
  memcpy(target->info, source->info, sizeof target->info);
  // The sockets and their functions live outside the private area: without
  // them the copy of an accepted connection would read from no socket.
  target->sockV4 = source->sockV4;
  target->sockV6 = source->sockV6;
  target->useV4 = source->useV4;
  target->useV6 = source->useV6;
  target->sockFns = source->sockFns;
}

unsigned char* commGetCommInfo(Comm_p* comm) { return comm != nullptr ? comm->info : nullptr; }
int sizeofCommInfo() { return static_cast<int>(COMM_INFO_SIZE); }

// ---- Process-wide hooks ----

void commInitGlobalFuncTable() {
  for (int m = 1; m < COMM_METHOD_COUNT; ++m)
    for (GlobalEntry& e : globalFunctionTable[m]) e.func = nullptr;
}

// Takes no lock itself; after start-up the caller must hold comm_mutex. The first install wins,
// and the result of 1 tells the caller that it was the one.
int commInstallGlobalFunc(int method, commGlobalFuncType_t type, commGlobalFunc_t func) {
  if (!validHook(method, type)) return 0;
  GlobalEntry& e = globalFunctionTable[method][type];
  if (e.func != nullptr) return 0;
  e.func = func;
  return 1;
}

// Also lock-free, which lets a caller that already holds comm_mutex run a hook. A result of 0 can
// mean that no hook is set or that the hook itself returned 0.
int commCallGlobalFunc(int method, commGlobalFuncType_t type) {
  if (!validHook(method, type)) return 0;
  const GlobalEntry& e = globalFunctionTable[method][type];
  if (e.func == nullptr || e.disabled) return 0;
  return e.func(method);
}

int commInit(int method) {
  pkMutexGuard hold(comm_mutex);
  return commCallGlobalFunc(method, commGlobalInit);
}

int commTerminate(int method) {
  pkMutexGuard hold(comm_mutex);
  return commCallGlobalFunc(method, commGlobalTerminate_);
}

void commGlobalTerminate() {
  // The lock is taken afresh for each method and the hooks' results are dropped. Entries stay
  // installed, so a second call would run the end hooks again.
  for (int m = 1; m < COMM_METHOD_COUNT; ++m) commTerminate(m);
}

void commMutexInit() {
  // The test is not itself guarded, so the first call belongs to start-up, before other threads
  // can use the lock.
  if (comm_mutex == nullptr) comm_mutex = pkCreateMutex();
}

void commMutexDestroy() {
  pkDestroyMutex(comm_mutex);
  // Back to null, so that a later commMutexInit makes a new mutex.
  comm_mutex = nullptr;
}

MutexDesc* commGetMutex() { return comm_mutex; }

// ---- Generic operations ----

int commOpen(Comm_p* comm) {
  if (comm->methods.open == nullptr) return 0;
  // The lock is held for the whole open: one that waits for its peer keeps other opens, commInit
  // and commTerminate waiting too.
  pkMutexGuard hold(comm_mutex);
  return comm->methods.open(comm);
}

int commRead(Comm_p* comm, unsigned char* buf, unsigned length) {
  return comm->methods.read != nullptr ? comm->methods.read(comm, buf, length) : 0;
}

int commReadAvailable(Comm_p* comm, unsigned char* buf, unsigned length, int* available) {
  // Set before the entry is tested, so a caller can tell "not supported" from "no bytes". The
  // shared-memory method has no such entry and gives 0 with *available at -1.
  if (available != nullptr) *available = -1;
  if (comm->methods.readAvailable == nullptr) return 0;
  return comm->methods.readAvailable(comm, buf, length, available);
}

int commReadInPlace(Comm_p* comm, unsigned length, int take, unsigned char** at) {
  // The read entry identifies the method. A table that wrapped TcpRead in another function would
  // get 0 here, and its callers would have to use commRead.
  return comm->methods.read == TcpRead ? TcpReadInPlace(comm, length, take, at) : 0;
}

int commRecvBuff(Comm_p* comm, unsigned char** buf) {
  return comm->methods.recvBuff != nullptr ? comm->methods.recvBuff(comm, buf) : 0;
}

unsigned char* commGetBuff(Comm_p* comm) {
  return comm->methods.getBuff != nullptr ? comm->methods.getBuff(comm) : nullptr;
}

void commRetBuff(Comm_p* comm, unsigned char* buf) {
  if (comm->methods.retBuff != nullptr) comm->methods.retBuff(comm, buf);
}

int commWrite(Comm_p* comm, unsigned char* buf, unsigned length) {
  return comm->methods.write != nullptr ? comm->methods.write(comm, buf, length) : 0;
}

bool commWritesParts(const Comm_p* comm) { return comm->methods.write == TcpWrite; }

int commWriteParts(Comm_p* comm, const struct iovec* parts, int count) {
  return commWritesParts(comm) ? TcpWriteParts(comm, parts, count) : RC_INVALID_PARM;
}

int commWriteAsync(Comm_p* comm, unsigned char* buf, unsigned length) {
  // A result of 0 does not prove that bytes were sent: the shared-memory table leaves this entry
  // null, and then nothing is written.
  return comm->methods.writeAsync != nullptr ? comm->methods.writeAsync(comm, buf, length) : 0;
}

int commFlush(Comm_p* comm, unsigned char* buf, unsigned length) {
  return comm->methods.flush != nullptr ? comm->methods.flush(comm, buf, length) : 0;
}

int commClose(Comm_p* comm) {
  return comm->methods.close != nullptr ? comm->methods.close(comm) : 0;
}

void commAbort(Comm_p* comm) {
  if (comm->methods.abort != nullptr) comm->methods.abort(comm);
}

int commInitInbound(Comm_p* comm, int arg) {
  return comm->methods.initInbound != nullptr ? comm->methods.initInbound(comm, arg) : 0;
}

int commAcceptInbound(Comm_p* listener, Comm_p** accepted, int a, unsigned b, int c) {
  // *accepted is left as it was in this case, so the caller should set it beforehand.
  if (listener->methods.acceptInbound == nullptr) return 0;
  return listener->methods.acceptInbound(listener, accepted, a, b, c);
}

int commTerminateInbound(Comm_p* comm) {
  return comm->methods.terminateInbound != nullptr ? comm->methods.terminateInbound(comm) : 0;
}

int commGetValue(Comm_p* comm, int valueId, char* out) {
  return comm->methods.getValue != nullptr ? comm->methods.getValue(comm, valueId, out) : 0;
}

void commLoadCommOptions(Comm_p* comm, void* settings) {
  if (comm->methods.loadOptions != nullptr) comm->methods.loadOptions(comm, settings);
}

int commSetCommOption(Comm_p* comm, int id, void* value) {
  // The option functions answer 1 for a known id, so a missing entry looks like an accepted option
  // although nothing was stored.
  return comm->methods.setOption != nullptr ? comm->methods.setOption(comm, id, value) : 1;
}

int commGetCommOption(Comm_p* comm, int id, void* value) {
  return comm->methods.getOption != nullptr ? comm->methods.getOption(comm, id, value) : 1;
}

int commGetLastError(Comm_p* comm) {
  return comm->methods.lastError != nullptr ? comm->methods.lastError(comm) : 0;
}

// ---- The buffer pool ----

int allocateBufferPool(Comm_p* comm, int extra) {
  // With a poolCount of 4 and an extra of 8, the pool gets 12 buffers, or 12,583,008 bytes.
  const int count = comm->poolCount + extra;
  if (comm->shmFreeBuffers != nullptr) {
    filterDeathTokens(comm, count);
    return 0;
  }
  fifoObject* q = newfifoObject();
  if (q == nullptr) return RC_NO_MEMORY;
  // Stored before it is filled, so that after a failure below deallocateBufferPool finds the
  // buffers already queued. The caller must make that call: another allocateBufferPool would take
  // the partial queue for a reopened pool and return 0.
  comm->shmFreeBuffers = q;
  if (!comm->shmClientOwned) {
    for (int i = 0; i < count; ++i) {
      void* buf = rvqMalloc(COMM_BUFFER_SIZE, trSrcFile, __LINE__);
      if (buf == nullptr) return RC_NO_MEMORY;
      TRACE(TR_COMMDETAIL, "allocateBufferPool: Allocated BUFFER %p.\n", buf);
      int rc = q->fifoQinsert(q, buf);
      if (rc != 0) {
        // This buffer never reached the queue, so the later clean-up would not see it.
        rvqFree(buf, trSrcFile, __LINE__);
        return rc;
      }
    }
    return 0;
  }
  int id = -1;
  auto* base = static_cast<unsigned char*>(
      pkShmMalloc(static_cast<unsigned>(count) * COMM_BUFFER_SIZE, &id));
  if (base == nullptr) return RC_NO_MEMORY;
  // Recorded before the slices are queued, so that the segment can still be released if an insert
  // fails.
  comm->shmId = id;
  comm->shmAddr = base;
  TRACE(TR_COMMDETAIL, "allocateBUFFERPool: shmid %d.\n", id);
  for (int i = 0; i < count; ++i) {
    // Slices lie end to end; slice 3 starts at byte 3,145,752.
    unsigned char* slice = base + static_cast<size_t>(i) * COMM_BUFFER_SIZE;
    TRACE(TR_COMMDETAIL, "allocateBufferPool: shared memory BUFFER %p.\n",
          static_cast<void*>(slice));
    int rc = q->fifoQinsert(q, slice);
    if (rc != 0) return rc;
  }
  return 0;
}

void deallocateBufferPool(Comm_p* comm) {
  if (comm == nullptr || comm->keepPool || comm->shmFreeBuffers == nullptr) return;
  // The choice rests on the segment really being there, not on shmClientOwned. If creating it
  // failed, the heap branch runs over an empty queue. Slices are never freed singly; they go with
  // the segment.
  if (comm->shmId != -1 && comm->shmAddr != nullptr) {
    TRACE(TR_COMMDETAIL, "deallocateBUFFERPool:Freeing shmid %d, shrMemP %p.\n", comm->shmId,
          static_cast<void*>(comm->shmAddr));
    pkReleaseShrMem(comm->shmId, comm->shmAddr);
    comm->shmId = -1;
    comm->shmAddr = nullptr;
  } else {
    releaseHeapPool(comm);
  }
  // Must come last, because releaseHeapPool still drains this queue. The null below makes the next
  // allocateBufferPool build a new pool.
  deletefifoObject(comm->shmFreeBuffers);
  comm->shmFreeBuffers = nullptr;
}

unsigned char* comGetBuff(Comm_p* comm) {
  fifoObject* q = comm->shmFreeBuffers;
  void* entry = nullptr;
  // An end mark met here is taken off the queue and not put back, unlike in takeFree of the
  // shared-memory method.
  if (q == nullptr || q->fifoQget(q, &entry) != 0 || asBuffer(entry) == DEATHTOKEN) return nullptr;
  TRACE(TR_SESSION, "comGetBuff(b/a side) got from fifo queue BUFFER %p\n", entry);
  return asBuffer(entry);
}

void comRetBuff(Comm_p* comm, unsigned char* buf) {
  fifoObject* q = comm->shmFreeBuffers;
  // Once the pool is gone this does nothing, so loans have to come back before
  // deallocateBufferPool.
  if (q == nullptr || buf == nullptr) return;
  q->fifoQpush(q, buf, 1);
  TRACE(TR_SESSION, "comRetBuff returned to fifo queue BUFFER %p\n", static_cast<void*>(buf));
}
