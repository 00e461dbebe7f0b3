// DFccSession: state events under the session's nested mutex, buffer traffic
// over the accepted connection without a lock (one session thread owns it).
#include "common/vs/dfccsession.h"

#include <new>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/fifo.h"
#include "common/ut/trace.h"

// Ties a connection's life to a state table: an operation posts its event to transition(), and a
// forbidden event ends in sTRANSERR without touching the connection. The usual order is sessInit,
// sessOpen or sessSetOpenState, data operations, sessClose, sessTerm. Verb buffers come from the
// free-buffer queue or from commRecvBuff and leave through sessSend or returnSessionBuffer, while
// curRecvBuffer remembers the one received and not yet passed on. A negative code from the
// connection sets broken, which stops data operations until sessOpen clears it.
static const char trSrcFile[] = "dfccsession.cpp";

namespace {

constexpr sessStateType X = sTRANSERR;  // a transition error

// kNext[event][state]: the state an event leads to.
constexpr sessStateType kNext[DFCC_EVENT_COUNT][SESS_STATE_COUNT] = {
    /* init   */ {sInit, X, X, X, sInit},
    /* open   */ {X, sOpened, X, X, X},
    /* signon */ {X, X, sSignedOn, X, X},
    /* data   */ {X, sInit, sOpened, sSignedOn, X},
    /* close  */ {sUninit, sInit, sInit, sInit, X},
    /* term   */ {sUninit, sUninit, X, X, X},
    /* abort  */ {sUninit, sInit, sOpened, sSignedOn, X},
};

// The in-process link of an accepted (or opened) endpoint, or null.
sharedSessInfo* linkOf(Comm_p* comm) {
  // methodPriv is read as kvrPriv_t for the in-process method alone; under another method the cast
  // would misread that method's private data.
  if (comm == nullptr || comm->method != COMM_INPROCESS) return nullptr;
  return reinterpret_cast<kvrPriv_t*>(comm->methodPriv)->shared;
}

// Holds the session's mutex through the nested operations for a scope.
class NestedHold {
 public:
  // held_ stays false for a null mutex or a failed acquire, so the destructor releases only what
  // was really taken.
  explicit NestedHold(MutexDesc* md)
      : md_(md), held_(md != nullptr && pkAcquireMutexNested(md) == 0) {}
  ~NestedHold() {
    if (held_) pkReleaseMutexNested(md_);
  }
  // A copy would release the mutex a second time for a single acquire.
  NestedHold(const NestedHold&) = delete;
  NestedHold& operator=(const NestedHold&) = delete;

 private:
  MutexDesc* md_;
  bool held_;
};

}  // namespace

DFccSession::DFccSession(Comm_p* c, unsigned) : comm(c) {
  bufferHolder = new (std::nothrow) DFccBuffer(0);
  mutex = pkCreateMutex();
  // Failures are recorded, not thrown, so the creator has to ask constructionFailed() before using
  // the session.
  if (bufferHolder == nullptr || mutex == nullptr) ctorFailed = 1;
  if (bufferHolder == nullptr) broken = 1;
  if (comm == nullptr) return;
  // The pool belongs to the opening side; this end never releases it.
  comm->keepPool = 1;
  sharedSessInfo* link = linkOf(comm);
  if (link == nullptr) return;
  inProcLink = 1;
  freeBufQueue = link->freeBufQueue;
  // An id that is not positive is stored as 0: a link id of -1 gives shmId 0 and leaves
  // shmClientOwned 0 below.
  shmId = link->shmId > 0 ? link->shmId : 0;
  shmAddr = link->shmAddr;
  comm->shmFreeBuffers = freeBufQueue;
  comm->shmId = link->shmId;
  comm->shmAddr = shmAddr;
  comm->shmClientOwned = shmId != 0 ? 1 : 0;
  // The connection is lent the address of this object's own cell and records received buffers
  // there, which is why sessGetData skips setRecvBuffer when curRecvBufferP is set.
  curRecvBufferP = &curRecvBuffer;
  comm->lentHolder = curRecvBufferP;
}

DFccSession::~DFccSession() {
  // The lent address dies with this object, so it is withdrawn, but only if the connection still
  // points at this session's cell.
  if (comm != nullptr && comm->lentHolder == &curRecvBuffer) comm->lentHolder = nullptr;
  pkDestroyMutex(mutex);
  if (bufferHolder != nullptr) {
    bufferHolder->data = nullptr;  // the verb it pointed at is not its own
    bufferHolder->cursor = nullptr;
    delete bufferHolder;
  }
}

void DFccSession::adoptFreeBufferQueue(fifoObject* queue, int poolShmId,
                                       unsigned char* poolShmAddr) {
  freeBufQueue = queue;
  shmId = poolShmId;
  shmAddr = poolShmAddr;
}

// Only pointers and ids are copied. Call it once this session has its queue, because a later
// adoptFreeBufferQueue here does not reach the peer.
void DFccSession::shareBuffersWith(DFccSession* peer) {
  peer->adoptFreeBufferQueue(freeBufQueue, shmId, shmAddr);
  peer->curRecvBufferP = curRecvBufferP;
  if (peer->comm != nullptr) {
    peer->comm->shmFreeBuffers = freeBufQueue;
    peer->comm->shmId = shmId;
    peer->comm->shmAddr = shmAddr;
  }
}

void DFccSession::PrintTransition(const char* op, sessStateType from, sessStateType to, int log) {
  const char* fmt = "%s(%p): Transitioning: %s state ===> %s state.\n";
  if (log == 1)
    TRLOG(TR_SESSION, fmt, op, static_cast<void*>(this), sessStateNames[from], sessStateNames[to]);
  else
    TRACE(TR_SESSION, fmt, op, static_cast<void*>(this), sessStateNames[from], sessStateNames[to]);
}

// The state is read and replaced under one hold, and the mutex nests, so callers may already own
// it. For example, open leads from sInit to sOpened, but from sSignedOn it gives sTRANSERR and
// RC_SESSION_FAILURE.
int DFccSession::transition(dfccSessEvent_t ev, const char* op) {
  NestedHold hold(mutex);
  const sessStateType from = sessState;
  const sessStateType to = kNext[ev][from];
  if (to == sTRANSERR) {
    // Further events in sTRANSERR fail without another log entry; only init leads out of that
    // state.
    if (from != sTRANSERR) {
      TRLOG(TR_SESSION, "%s: Session state transition error, sessState: %s.\n", op,
            sessStateNames[from]);
      PrintTransition(op, from, sTRANSERR, 1);
      sessState = sTRANSERR;
    }
    return RC_SESSION_FAILURE;
  }
  if (TR_SESSION) PrintTransition(op, from, to, 0);
  sessState = to;
  return 0;
}

int DFccSession::sessInit() {
  NestedHold hold(mutex);
  return transition(DFCC_EV_INIT, "sessInit");
}

// The table allows term from sUninit and sInit alone, so an open session must go through sessClose
// first.
int DFccSession::sessTerm() {
  NestedHold hold(mutex);
  return transition(DFCC_EV_TERM, "sessTerm");
}

int DFccSession::sessOpen() {
  NestedHold hold(mutex);
  // Cleared first so that a session broken by an earlier error or by sessAbort can be opened
  // again.
  broken = 0;
  // The table is consulted before commOpen so that a forbidden open never reaches the connection;
  // transition() then does the logging and the move to sTRANSERR.
  if (kNext[DFCC_EV_OPEN][sessState] == sTRANSERR) return transition(DFCC_EV_OPEN, "sessOpen");
  const int rc = commOpen(comm);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d opening session\n", rc);
    broken = 1;
    return rc;
  }
  transition(DFCC_EV_OPEN, "sessOpen");
  return transition(DFCC_EV_SIGNON, "sessOpen");
}

int DFccSession::sessClose() {
  NestedHold hold(mutex);
  TRACE(TR_SESSION, "DFccSession::sessClose,  sessState: %s.\n", sessStateNames[sessState]);
  const sessStateType from = sessState;
  if (kNext[DFCC_EV_CLOSE][from] == sTRANSERR) return transition(DFCC_EV_CLOSE, "sessClose");
  int rc = 0;
  if (from == sOpened || from == sSignedOn) {
    // The result is ignored on purpose: the close goes ahead even when the flush fails or the
    // session is already broken.
    sessFlush();
    // A buffer still held goes back before the link is taken down; the pool
    // outlives this end only as long as the opening side keeps it.
    if (unsigned char* held = inProcLink ? recvBufferNow() : nullptr) returnSessionBuffer(held);
    rc = commClose(comm);
    if (rc != 0) {
      TRLOG(TR_SESSION, "Error %d closing session\n", rc);
      if (rc < 0) broken = 1;
    }
  }
  // The state moves on even if commClose failed, so a session that was sSignedOn is back in sInit
  // and can be opened again.
  transition(DFCC_EV_CLOSE, "sessClose");
  return rc;
}

int DFccSession::sessSend(unsigned char* buf, unsigned length) {
  if (broken) {
    TRACE(TR_SESSION, "DFccSession::sessSend returning buffer %p\n", static_cast<void*>(buf));
    returnSessionBuffer(buf);
    return -1;
  }
  if (transition(DFCC_EV_DATA, "sessSend") != 0) {
    if (!inProcLink) returnSessionBuffer(buf);
    return RC_SESSION_FAILURE;
  }
  // The mutex is free again by now, so a write that blocks does not hold up a thread receiving on
  // the same session.
  const int rc = commWrite(comm, buf, length);
  if (!inProcLink || rc != 0) {
    // Without a link the bytes are copied out; with one a buffer that was
    // not handed over is still this side's.
    TRACE(TR_SESSION, "DFccSession::sessSend returning buffer %p\n", static_cast<void*>(buf));
    returnSessionBuffer(buf);
  } else if (buf == recvBufferNow()) {
    TRACE(TR_SESSION, "DFccSession::sessSend clearing BUFFER addr %p\n", static_cast<void*>(buf));
    dropRecvBuffer(buf);  // the peer owns it now
  }
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d sending request\n", rc);
    if (rc < 0) broken = 1;
  }
  return rc;
}

int DFccSession::sessRecv(unsigned char* buf, unsigned length) {
  if (broken) return -1;
  if (transition(DFCC_EV_DATA, "sessRecv") != 0) return RC_SESSION_FAILURE;
  // Tested after the transition, so even an empty read fails in a state that forbids data.
  if (length == 0) return 0;
  const int rc = commRead(comm, buf, length);
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d receiving request\n", rc);
    if (rc < 0) broken = 1;
  }
  return rc;
}

int DFccSession::sessGetData(unsigned char** buf) {
  if (broken) return -1;
  if (transition(DFCC_EV_DATA, "sessGetData") != 0) return RC_SESSION_FAILURE;
  // The previous buffer goes back before the next is awaited, so the pointer from the last call
  // must not be used any more, even if this receive fails.
  if (unsigned char* held = recvBufferNow()) returnSessionBuffer(held);
  const int rc = commRecvBuff(comm, buf);
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d receiving buffer request\n", rc);
    if (rc < 0) broken = 1;
    return rc;
  }
  if (curRecvBufferP == nullptr) setRecvBuffer(*buf);  // the connection records it otherwise
  return 0;
}

int DFccSession::sessFlush() {
  NestedHold hold(mutex);
  if (broken) return -1;
  if (transition(DFCC_EV_DATA, "sessFlush") != 0) return RC_SESSION_FAILURE;
  const int rc = commFlush(comm, nullptr, 0);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d flushing response\n", rc);
    if (rc < 0) broken = 1;
  }
  return rc;
}

int DFccSession::sessAbort() {
  NestedHold hold(mutex);
  if (transition(DFCC_EV_ABORT, "sessAbort") != 0) return RC_SESSION_FAILURE;
  // Set before the connection is aborted, so that a data operation starting on another thread
  // returns -1 instead of using it.
  broken = 1;
  commAbort(comm);
  return 0;
}

int DFccSession::sessSetOpenState() {
  sessState = sOpened;
  return 0;
}

int DFccSession::sessIsSignedOn() { return sessState == sSignedOn ? 1 : 0; }

DFccBuffer* DFccSession::getSessionBufferObject() { return bufferHolder; }

unsigned char* DFccSession::getSessionBuffer() {
  if (freeBufQueue == nullptr) return nullptr;
  void* entry = nullptr;
  if (freeBufQueue->fifoQget(freeBufQueue, &entry) != 0) return nullptr;
  if (entry == DEATHTOKEN) {
    // Left in place for every other taker of the ended pool.
    freeBufQueue->fifoQpush(freeBufQueue, entry, 1);
    return nullptr;
  }
  TRACE(TR_SESSION, "DFccSession::getSessionBuffer giving BUFFER %p\n", entry);
  return static_cast<unsigned char*>(entry);
}

void DFccSession::returnSessionBuffer(unsigned char* buf) {
  TRACE(TR_SESSION, "DFccSession::returnSessionBuffer returning BUFFER %p\n",
        static_cast<void*>(buf));
  // Forgotten first, queued second: once queued, the buffer can be taken by another thread, and a
  // cell still naming it would let sessGetData or sessClose queue it twice.
  if (buf != nullptr) dropRecvBuffer(buf);
  if (buf != nullptr && !returnStop && freeBufQueue != nullptr)
    freeBufQueue->fifoQpush(freeBufQueue, buf, 1);
}

void DFccSession::clearCurRecvBufferP(unsigned char* buf) {
  TRACE(TR_SESSION, "DFccSession::clearCurRecvBufferP BUFFER %p\n", static_cast<void*>(buf));
  // The compare and exchange clears the cell only if it still holds buf, so a newer buffer
  // recorded by the receiving thread survives.
  if (buf != nullptr) dropRecvBuffer(buf);
}
