// The interface library's handles and call-sequence table.
#include "api/common/apianchor.h"

#include <signal.h>

#include <cstring>
#include <new>

#include "api/common/apiget.h"
#include "api/common/apiquery.h"
#include "api/common/apisend.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

// Keeps the handles in a doubly linked list ordered by number, each anchor owning one data block,
// and decides which call may follow which. A call finds its anchor under anchor_mutex, then works
// on it without that lock: an event is checked against the table and recorded as pending, the work
// is done, and a separate step commits the new state. Lent buffers are numbered slots under a
// mutex of their own, so waiting for one does not hold up the handle list. The SIGCHLD guard
// shares anchor_mutex for its saved state.
static const char trSrcFile[] = "apianchor.cpp";

// Pastes the prefixes on, so a misspelt state or event does not compile. ROW(IDLE, BEGIN_TXN, TXN)
// becomes {9, 3, 11}.
#define ROW(state, event, next) {AN_ST_##state, AN_EV_##event, AN_ST_##next}

// Rows of one state must stay together, because the search stops at the first row of another
// state; a row added elsewhere would never be found. The row of -1 ends the scan. Aborting while
// an object is being sent leads to IDLE, not IDLE_MC, so a class must be bound again before the
// next object. After a retention event a transaction accepts only the commit or a terminate event.
const apiSeqRow sTable[] = {
    ROW(IDLE, BEGIN_TXN, TXN),
    ROW(IDLE, TERMINATE, ENDED),
    ROW(IDLE, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(IDLE, REGISTER_FS, IDLE),
    ROW(IDLE, DELETE_FS, IDLE),
    ROW(IDLE, UPDATE_FS, IDLE),
    ROW(IDLE, CHANGE_PW, IDLE),
    ROW(IDLE, BIND_MC, IDLE_MC),
    ROW(IDLE, BEGIN_GET_DATA, GET_BEGUN),
    ROW(IDLE, BEGIN_QUERY, QUERY),
    ROW(IDLE, LOG_EVENT, IDLE),
    ROW(IDLE, QUERY_SESS_OPTIONS, IDLE),
    ROW(IDLE, REMOTE_INIT, IDLE),
    ROW(IDLE, REMOTE_BEGIN, IDLE),
    ROW(IDLE, REMOTE_CANCEL, IDLE),
    ROW(IDLE, REMOTE_PROGRESS, IDLE),
    ROW(IDLE, SET_ACCESS, IDLE),
    ROW(IDLE, QUERY_ACCESS, IDLE),
    ROW(IDLE, DELETE_ACCESS, IDLE),

    ROW(IDLE_MC, BEGIN_TXN, TXN_MC),
    ROW(IDLE_MC, TERMINATE, ENDED),
    ROW(IDLE_MC, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(IDLE_MC, REGISTER_FS, IDLE_MC),
    ROW(IDLE_MC, DELETE_FS, IDLE_MC),
    ROW(IDLE_MC, UPDATE_FS, IDLE_MC),
    ROW(IDLE_MC, CHANGE_PW, IDLE_MC),
    ROW(IDLE_MC, BIND_MC, IDLE_MC),
    ROW(IDLE_MC, BEGIN_GET_DATA, GET_BEGUN_MC),
    ROW(IDLE_MC, BEGIN_QUERY, QUERY_MC),
    ROW(IDLE_MC, LOG_EVENT, IDLE_MC),
    ROW(IDLE_MC, QUERY_SESS_OPTIONS, IDLE_MC),
    ROW(IDLE_MC, REMOTE_INIT, IDLE_MC),
    ROW(IDLE_MC, REMOTE_BEGIN, IDLE_MC),
    ROW(IDLE_MC, REMOTE_CANCEL, IDLE_MC),
    ROW(IDLE_MC, REMOTE_PROGRESS, IDLE_MC),
    ROW(IDLE_MC, SET_ACCESS, IDLE_MC),
    ROW(IDLE_MC, QUERY_ACCESS, IDLE_MC),
    ROW(IDLE_MC, DELETE_ACCESS, IDLE_MC),

    ROW(TXN, BIND_MC, TXN_MC),
    ROW(TXN, END_TXN_COMMIT, IDLE),
    ROW(TXN, DELETE_OBJ, TXN),
    ROW(TXN, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(TXN, TERMINATE, ENDED),
    ROW(TXN, END_TXN_ABORT, IDLE),
    ROW(TXN, RENAME_OBJ, TXN),
    ROW(TXN, GROUP_HANDLER, TXN),
    ROW(TXN, RETENTION_EVENT, TXN_RETEVENT),
    ROW(TXN, SEND_IMAGE_OBJ_RTRV, TXN),
    ROW(TXN, REMOTE_REF, TXN),

    ROW(TXN_RETEVENT, END_TXN_COMMIT, IDLE),
    ROW(TXN_RETEVENT, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(TXN_RETEVENT, TERMINATE, ENDED),

    ROW(TXN_MC, BIND_MC, TXN_MC),
    ROW(TXN_MC, DELETE_OBJ, TXN_MC),
    ROW(TXN_MC, SEND_OBJ, SEND_OBJ),
    ROW(TXN_MC, UPDATE_OBJ, TXN_MC),
    ROW(TXN_MC, END_TXN_COMMIT, IDLE_MC),
    ROW(TXN_MC, END_TXN_ABORT, IDLE_MC),
    ROW(TXN_MC, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(TXN_MC, TERMINATE, ENDED),
    ROW(TXN_MC, RENAME_OBJ, TXN_MC),
    ROW(TXN_MC, RETENTION_EVENT, TXN_MC_RETEVENT),
    ROW(TXN_MC, GROUP_HANDLER, TXN_MC),

    ROW(TXN_MC_RETEVENT, END_TXN_COMMIT, IDLE_MC),
    ROW(TXN_MC_RETEVENT, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(TXN_MC_RETEVENT, TERMINATE, ENDED),

    ROW(SEND_OBJ, SEND_DATA, SEND_OBJ),
    ROW(SEND_OBJ, REMOTE_REF, SEND_OBJ),
    ROW(SEND_OBJ, END_SEND_OBJ, TXN_MC),
    ROW(SEND_OBJ, END_TXN_ABORT, IDLE),
    ROW(SEND_OBJ, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(SEND_OBJ, TERMINATE, ENDED),

    ROW(GET_BEGUN, GET_OBJ, GET_OBJ),
    ROW(GET_BEGUN, END_GET_DATA, IDLE),
    ROW(GET_BEGUN, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(GET_BEGUN, TERMINATE, ENDED),
    ROW(GET_BEGUN, REMOTE_REF, GET_BEGUN),

    ROW(GET_BEGUN_MC, GET_OBJ, GET_OBJ_MC),
    ROW(GET_BEGUN_MC, END_GET_DATA, IDLE_MC),
    ROW(GET_BEGUN_MC, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(GET_BEGUN_MC, TERMINATE, ENDED),
    ROW(GET_BEGUN_MC, REMOTE_REF, GET_BEGUN),  // to 2, not 3

    ROW(GET_OBJ, GET_DATA, GET_OBJ),
    ROW(GET_OBJ, END_GET_OBJ, GET_BEGUN),
    ROW(GET_OBJ, END_GET_DATA, IDLE),
    ROW(GET_OBJ, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(GET_OBJ, TERMINATE, ENDED),

    ROW(GET_OBJ_MC, GET_DATA, GET_OBJ_MC),
    ROW(GET_OBJ_MC, END_GET_OBJ, GET_BEGUN_MC),
    ROW(GET_OBJ_MC, END_GET_DATA, IDLE_MC),
    ROW(GET_OBJ_MC, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(GET_OBJ_MC, TERMINATE, ENDED),

    ROW(QUERY, GET_NEXT_QOBJ, QUERY),
    ROW(QUERY, END_QUERY, IDLE),
    ROW(QUERY, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(QUERY, TERMINATE, ENDED),

    ROW(QUERY_MC, GET_NEXT_QOBJ, QUERY_MC),
    ROW(QUERY_MC, END_QUERY, IDLE_MC),
    ROW(QUERY_MC, TERMINATE_BUFFERS_OUT, ENDED_BUFFERS_OUT),
    ROW(QUERY_MC, TERMINATE, ENDED),

    {-1, -1, -1},
};

#undef ROW

namespace {

pthread_mutex_t anchor_mutex = PTHREAD_MUTEX_INITIALIZER;
// Head of the list. Read and changed only under anchor_mutex.
S_DSANCHOR* globalAnchor = nullptr;

// The child-signal guard's saved state, under anchor_mutex.
bool savedSignal = false;
// This and the mask below hold meaningful values only once savedSignal is true.
struct sigaction savedChildAction;
sigset_t savedMask;

// Holds anchor_mutex for a scope, so every return releases it. One thread must not nest two of
// them, which is why findLocked expects the lock instead of taking it.
class AnchorLock {
 public:
  AnchorLock() { psMutexLock(&anchor_mutex); }
  ~AnchorLock() { psMutexUnlock(&anchor_mutex); }
  AnchorLock(const AnchorLock&) = delete;
  AnchorLock& operator=(const AnchorLock&) = delete;
};

void wipeAndFree(void* block, size_t size) {
  if (block == nullptr) return;
  // A plain memset just before a free may be dropped by the compiler as a dead store;
  // explicit_bzero is not. The size must be that of the whole block, or part of the content
  // survives.
  explicit_bzero(block, size);
  rvqFree(block, trSrcFile, __LINE__);
}

// Frees what the data block owns, then the block itself. The block holds
// the encryption key password and the generated key: it is wiped as well.
void freeData(DSDATA* d) {
  // These three take the whole data block, so they run while the session, the table and the
  // buffers still exist.
  apiFreeSendState(d);
  apiFreeGetState(d);
  apiFreeQueryState(d);
  if (d->configFile != nullptr) rvqFree(d->configFile, trSrcFile, __LINE__);
  if (d->accessRules != nullptr) rvqFree(d->accessRules, trSrcFile, __LINE__);
  wipeAndFree(d->password, API_PASSWORD_MAX + 1);
  if (d->session != nullptr) delete_SessionObject(d->session);
  if (d->fsTable != nullptr) delete_CorrSTable(d->fsTable);
  if (d->buffers != nullptr) delete_sbArray(d->buffers);
  // The two mutexes were initialised only under this flag, and destroying one that never was is
  // undefined.
  if (d->useKvrBuffers) {
    psMutexDestroy(&d->bufferMutex[0]);
    psMutexDestroy(&d->bufferMutex[1]);
  }
  // In single-thread mode the handle uses the process-wide object.
  if (!bIsSingleThread && d->options != nullptr && d->options != optionsP) {
    delete d->options;
  }
  // Must come last, since every step above still reads a member of the block.
  wipeAndFree(d, sizeof *d);
}

}  // namespace

void anMutexInit() { psMutexInit(&anchor_mutex, nullptr); }
void anMutexDestroy() { psMutexDestroy(&anchor_mutex); }

bool anAnyAnchor() {
  AnchorLock lock;
  return globalAnchor != nullptr;
}

int anCreateAnchor(S_DSANCHOR** out) {
  AnchorLock lock;
  // Single-thread mode allows one handle at a time: a second is refused until the first has been
  // deleted.
  if (globalAnchor != nullptr && bIsSingleThread) return RC_API_BAD_CALL_SEQUENCE;
  S_DSANCHOR* tail = globalAnchor;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  // Both blocks are allocated before anything is linked, so running out of memory leaves the list
  // untouched.
  auto* a = static_cast<S_DSANCHOR*>(rvqCalloc(1, sizeof(S_DSANCHOR), trSrcFile, __LINE__));
  if (a == nullptr) return RC_NO_MEMORY;
  auto* d = static_cast<DSDATA*>(rvqCalloc(1, sizeof(DSDATA), trSrcFile, __LINE__));
  if (d == nullptr) {
    rvqFree(a, trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  d->magic = AN_DATA_MAGIC;
  // The zero fill would leave state 0, which has no row in the table, and every call on the handle
  // would be refused.
  d->state = AN_ST_IDLE;
  d->pending = 0;
  d->dirDelimiter = '/';
  a->magic = AN_ANCHOR_MAGIC;
  a->data = d;
  if (tail == nullptr) {
    // Numbers start at 1 and follow the tail, so the list stays in ascending order. With 1, 2 and
    // 3 alive, deleting 2 makes the next handle 4; deleting 3 instead makes it 3 again.
    a->handle = 1;
    globalAnchor = a;
  } else {
    a->handle = tail->handle + 1;
    a->previous = tail;
    tail->next = a;
  }
  *out = a;
  return 0;
}

namespace {

// The live anchor of the number, or null (traced); the caller holds
// anchor_mutex.
S_DSANCHOR* findLocked(uint32_t handle) {
  S_DSANCHOR* a = globalAnchor;
  while (a != nullptr && a->handle != handle) a = a->next;
  if (a == nullptr) {
    TRACE(TR_API, "anFindAnchor: Anchor not found. handle = %lu.\n",
          static_cast<unsigned long>(handle));
    return nullptr;
  }
  // A matching number with a wrong magic counts as not found, and the search does not go on behind
  // it.
  if (a->magic != AN_ANCHOR_MAGIC) {
    TRACE(TR_API, "anFindAnchor: Anchor's magic number does not match. magic = %lu.\n",
          static_cast<unsigned long>(a->magic));
    return nullptr;
  }
  return a;
}

}  // namespace

// The lock ends with this call, so the pointer is good only until the handle is deleted; a caller
// must not end a handle that another call is still using. On failure the output is left unwritten.
int anFindAnchor(uint32_t handle, S_DSANCHOR** out) {
  AnchorLock lock;
  S_DSANCHOR* a = findLocked(handle);
  if (a == nullptr) return RC_API_INVALID_HANDLE;
  *out = a;
  return 0;
}

int anDeleteAnchor(uint32_t handle) {
  // Found and unlinked under one hold of the lock: two calls ending the same
  // handle cannot both free it; the second finds nothing.
  AnchorLock lock;
  S_DSANCHOR* a = findLocked(handle);
  if (a == nullptr) return RC_API_INVALID_HANDLE;
  // Runs with anchor_mutex held, so nothing reached from freeData may take that lock.
  if (a->data != nullptr) freeData(a->data);
  // The head has no predecessor to relink, so the list head moves instead. Elsewhere both
  // neighbours are joined, and the tail has no successor to update: deleting 2 from 1, 2, 3 links
  // 1 and 3 to each other.
  if (a == globalAnchor) {
    globalAnchor = a->next;
    if (globalAnchor != nullptr) globalAnchor->previous = nullptr;
  } else {
    a->previous->next = a->next;
    if (a->next != nullptr) a->next->previous = a->previous;
  }
  // Traced before the wipe below, which would turn the handle number into 0.
  TRACE(TR_API, "anDeleteAnchor: Free the space for myAnchor handle is %d\n",
        static_cast<int>(a->handle));
  // A stale copy of the anchor can no longer pass for a live one.
  explicit_bzero(a, sizeof *a);
  rvqFree(a, trSrcFile, __LINE__);
  return 0;
}

int anRunStateMachine(S_DSANCHOR* anchor, int16_t event) {
  if (anchor == nullptr || anchor->data == nullptr) return RC_INVALID_PARM;
  const int16_t state = static_cast<int16_t>(anchor->data->state);
  const apiSeqRow* r = sTable;
  while (r->state != -1 && r->state != state) ++r;
  if (r->state == -1) {
    // Reached when the state has no rows at all, as with 0 or the two ended states.
    TRACE(TR_API, "anRunStateMachine: Session may not be initialized\n");
    return RC_API_BAD_CALL_SEQUENCE;
  }
  for (; r->state == state; ++r) {
    if (r->event == event) {
      // Only the pending state is set. In state 9 BEGIN_TXN records 11, and the handle stays in 9
      // until anFinishStateMachine, so work that fails in between needs no undoing. A refused
      // event leaves an earlier pending value in place.
      anchor->data->pending = static_cast<uint16_t>(r->next);
      return 0;
    }
  }
  TRACE(TR_API, "anRunStateMachine: Bad sequence call, event = %d, state = %d.\n", event, state);
  return RC_API_BAD_CALL_SEQUENCE;
}

int anFinishStateMachine(S_DSANCHOR* anchor) {
  if (anchor == nullptr || anchor->data == nullptr) return RC_INVALID_PARM;
  // 0 can stand for "none" because the states are numbered from 1.
  if (anchor->data->pending == 0) return RC_API_NO_PENDING_STATE;
  anchor->data->state = anchor->data->pending;
  // Clearing it means one check allows one commit; a second finish without a new check gets
  // RC_API_NO_PENDING_STATE.
  anchor->data->pending = 0;
  return 0;
}

SESSBUFFARRAY* new_sbArray(char n, long* rc) {
  // Whether char is signed depends on the platform. The cast makes 200 a negative -56 everywhere,
  // so it is refused, and the largest accepted value, 127, gives a count of 128 that fits its
  // byte.
  const int buffers = static_cast<signed char>(n);
  if (buffers < 1) {
    *rc = RC_INVALID_PARM;
    return nullptr;
  }
  // The slot declared in the structure is slot 0; the n usable ones follow it. For 3 buffers there
  // are 4 slots, count is 4 and free is 3.
  const size_t size = sizeof(SESSBUFFARRAY) + static_cast<size_t>(buffers) * sizeof(SESSBUFFBLOCK);
  auto* a = static_cast<SESSBUFFARRAY*>(rvqCalloc(1, size, trSrcFile, __LINE__));
  if (a == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  int r = psMutexInit(&a->mutex, nullptr);
  if (r == 0) {
    r = psCreateCondition(&a->cond);
    // The mutex was already made at this point and must be undone before the block is freed below.
    if (r != 0) psMutexDestroy(&a->mutex);
  }
  if (r != 0) {
    rvqFree(a, trSrcFile, __LINE__);
    *rc = r;
    return nullptr;
  }
  a->count = static_cast<uint8_t>(buffers + 1);
  a->free = static_cast<uint8_t>(buffers);
  // Slot 0 is marked as taken for good, so that a handle of 0 can mean "no buffer".
  a->slot[0].inUse = 1;
  *rc = 0;
  return a;
}

// No thread may still wait for or use a buffer: destroying a condition or mutex in use is
// undefined.
void delete_sbArray(SESSBUFFARRAY* a) {
  if (a == nullptr) return;
  psDestroyCondition(&a->cond);
  psMutexDestroy(&a->mutex);
  rvqFree(a, trSrcFile, __LINE__);
}

uint8_t sbCreateBlock(SESSBUFFARRAY* a, ExtDataVerb* verb, char* data, unsigned size) {
  if (a == nullptr) return 0;
  psMutexLock(&a->mutex);
  // In single-thread mode no other thread can give a buffer back: waiting
  // would never end, so the caller gets none.
  while (a->free == 0) {
    // Inside a loop because a wait can end without a slot being free; the count is read again
    // after every wake-up.
    if (bIsSingleThread || psWaitCondition(&a->cond, &a->mutex) != 0) {
      psMutexUnlock(&a->mutex);
      return 0;
    }
  }
  uint8_t h = 0;
  // Starts behind slot 0. Since free is above 0 here and changes only together with a slot's
  // inUse, the scan finds one.
  for (uint8_t i = 1; i < a->count; ++i) {
    if (!a->slot[i].inUse) {
      h = i;
      break;
    }
  }
  if (h != 0) {
    a->slot[h] = SESSBUFFBLOCK{1, verb, data, size};
    --a->free;
    TRACE(TR_API_DETAIL, "sbCreateBlock: buffer %u lent, %u free\n", h, a->free);
  }
  psMutexUnlock(&a->mutex);
  return h;
}

int sbRemoveBlock(SESSBUFFARRAY* a, uint8_t handle, char* data) {
  // Reading count without the mutex is fine because it does not change after creation.
  if (a == nullptr || handle == 0 || handle >= a->count) return RC_API_BUFFER_MISMATCH;
  psMutexLock(&a->mutex);
  int rc = RC_API_BUFFER_MISMATCH;
  // The slot must be lent and lent with this very pointer. A second return of the same buffer
  // finds the slot cleared and is reported as a mismatch, so free is not counted up twice.
  if (a->slot[handle].inUse && a->slot[handle].data == data) {
    a->slot[handle] = SESSBUFFBLOCK{};
    ++a->free;
    // One slot became free, so waking one waiter is enough.
    psSignalCondition(&a->cond);
    rc = 0;
  }
  TRACE(TR_API_DETAIL, "sbRemoveBlock: buffer %u rc %d, %u free\n", handle, rc, a->free);
  psMutexUnlock(&a->mutex);
  return rc;
}

SESSBUFFBLOCK* sbFindBlock(SESSBUFFARRAY* a, uint8_t handle, char* data) {
  if (a == nullptr || handle == 0 || handle >= a->count) return nullptr;
  psMutexLock(&a->mutex);
  // Only a slot that is lent, and lent with this data pointer.
  SESSBUFFBLOCK* b =
      a->slot[handle].inUse && a->slot[handle].data == data ? &a->slot[handle] : nullptr;
  // The slot is handed out after the mutex is released, so its content holds only until the buffer
  // is returned with sbRemoveBlock.
  psMutexUnlock(&a->mutex);
  return b;
}

int UxoUnblockSigcld() {
  AnchorLock lock;
  // A second call must not save again: it would record the mask that already blocks SIGCHLD, and
  // the original one would be lost.
  if (savedSignal) return 0;
  sigaction(SIGCHLD, nullptr, &savedChildAction);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  // Adds SIGCHLD to the blocked set, despite the method's name, and stores the former mask in the
  // same step.
  int rc = sigprocmask(SIG_BLOCK, &block, &savedMask);
  savedSignal = true;
  return rc;
}

int UxoResetSigs() {
  AnchorLock lock;
  // Without an earlier save there is nothing to put back. The flag stays set afterwards, so a
  // later UxoUnblockSigcld returns 0 without blocking again.
  if (!savedSignal) return 0;
  sigaction(SIGCHLD, &savedChildAction, nullptr);
  return sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}
