// The named-pipe communication functions.
#include "common/com/commnp.h"

#include <cstring>

#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psnpipe.h"

// Carries an endpoint's traffic over a named pipe, with a lock, a state and a send buffer kept in
// the endpoint's private area. A listener goes through NpInitInbound and then NpAcceptInbound, the
// opening side through NpOpen, and both share one setup. Writes, flushes and close hold the lock;
// a read flushes buffered bytes first, then reads without it. NpClose releases what setup made,
// and later reads, writes and flushes fail with -190.
static const char trSrcFile[] = "commnp.cpp";

// npDataOf lays this struct over the endpoint's raw private bytes, so a larger struct would
// overrun them.
static_assert(sizeof(NpMethodData) <= COMM_PRIV_SIZE);

namespace {

char* pipeNameOf(Comm_p* comm) { return reinterpret_cast<npCommInfo_t*>(comm->info)->pipeName; }

// The lock, the open state and an empty send buffer: 0 or 102.
int setUp(Comm_p* comm) {
  NpMethodData* d = npDataOf(comm);
  d->mutex = pkCreateMutex();
  // Set before the allocations are checked; on 102 setUpAnd calls tearDown, which puts the state
  // back to closed.
  d->state = NP_STATE_OPEN;
  d->pending = 0;
  d->fill = 0;
  d->sendBuf = static_cast<unsigned char*>(rvqMalloc(NP_SEND_BUFFER_SIZE, trSrcFile, __LINE__));
  if (d->mutex == nullptr || d->sendBuf == nullptr) {
    TRLOG(TR_COMM, "NpOpen: Insufficient memory for send buffer.\n");
    return RC_NO_MEMORY;
  }
  return 0;
}

// Undoes setUp after a failed create or open; the endpoint counts as closed.
void tearDown(Comm_p* comm) {
  NpMethodData* d = npDataOf(comm);
  if (d->sendBuf != nullptr) rvqFree(d->sendBuf, trSrcFile, __LINE__);
  d->sendBuf = nullptr;
  pkDestroyMutex(d->mutex);
  d->mutex = nullptr;
  d->state = NP_STATE_CLOSED;
}

// setUp, then the pipe's create or open of the info block's name: 0, 102 or
// -190; on failure the endpoint is closed again.
int setUpAnd(Comm_p* comm, int (*pipeOp)(char*, NpSessInfo*)) {
  int rc = setUp(comm);
  // A failed setUp skips the pipe call and keeps its 102; whatever code the pipe call fails with
  // becomes -190.
  if (rc == 0 && pipeOp(pipeNameOf(comm), &comm->np) != 0) rc = RC_PIPE_FAILURE;
  if (rc != 0) tearDown(comm);
  return rc;
}

// Under the endpoint's lock: sends the buffered bytes. 0 or -190.
int flushLocked(Comm_p* comm) {
  NpMethodData* d = npDataOf(comm);
  if (d->sendBuf != nullptr && d->fill > 0) {
    // The pipe is flushed only after a successful write. On failure fill and pending keep their
    // values, so the bytes still count as buffered.
    if (psNpWrite(comm, d->sendBuf, d->fill) != 0 || psNpFlush(&comm->np) != 0)
      return RC_PIPE_FAILURE;
  }
  d->fill = 0;
  d->pending = 0;
  return 0;
}

int writeWith(Comm_p* comm, unsigned char* buf, unsigned length,
              int (*write)(Comm_p*, unsigned char*, unsigned)) {
  NpMethodData* d = npDataOf(comm);
  // A closed endpoint's descriptor number may belong to another file by now.
  if (d->state == NP_STATE_CLOSED) return RC_PIPE_FAILURE;
  pkMutexNestedGuard hold(d->mutex);
  return write(comm, buf, length);
}

}  // namespace

NpMethodData* npDataOf(Comm_p* comm) { return reinterpret_cast<NpMethodData*>(comm->methodPriv); }

int NpInit(int) { return psNpInit(); }
int NpEnd(int) { return psNpEnd(); }

int NpInitInbound(Comm_p* comm, int) {
  int rc = setUpAnd(comm, psNpCreate);
  if (rc == 0) TRACE(TR_NPCOMM, "NpCreate: Named Pipe %s successfully created\n", pipeNameOf(comm));
  return rc;
}

int NpAcceptInbound(Comm_p* comm) {
  return psNpConnect(&comm->np) == 0 ? 0 : RC_PIPE_FAILURE;
}

int NpTermInbound(Comm_p* comm) {
  // The state stays open and the lock and send buffer stay allocated until NpClose.
  psNpDisconnect(&comm->np);
  return 0;
}

int NpOpen(Comm_p* comm) {
  // A pool count of zero means the endpoint gets no buffer pool here.
  if (comm->poolCount != 0) {
    int rc = allocateBufferPool(comm, NP_POOL_EXTRA_BUFFERS);
    if (rc != 0) return rc;
  }
  int rc = setUpAnd(comm, psNpOpen);
  if (rc == 0) TRACE(TR_NPCOMM, "NpOpen: Named Pipe %s successfully open\n", pipeNameOf(comm));
  return rc;
}

int NpPeek(Comm_p* comm, unsigned char* buf, unsigned count, int*) {
  if (npDataOf(comm)->state == NP_STATE_CLOSED) return RC_PIPE_FAILURE;
  // Unlike in NpRead, the pipe layer's own result goes back to the caller unchanged.
  int rc = psNpPeek(&comm->np, buf, static_cast<int>(count));
  if (rc != 0) TRACE(TR_NPCOMM, "NpPeek: Error - 0 bytes read.\n");
  return rc;
}

int NpRead(Comm_p* comm, unsigned char* buf, unsigned length) {
  NpMethodData* d = npDataOf(comm);
  if (d->state == NP_STATE_CLOSED) return RC_PIPE_FAILURE;
  // The peer may be waiting for these buffered bytes before it answers; reading first could leave
  // both sides waiting.
  if (d->fill > 0 && NpFlush(comm) != 0) return RC_PIPE_FAILURE;
  if (psNpRead(&comm->np, buf, length) != 0) {
    TRACE(TR_NPCOMM, "NpRead: Error - 0 bytes read.\n");
    return RC_PIPE_FAILURE;
  }
  return 0;
}

int NpWrite(Comm_p* comm, unsigned char* buf, unsigned length) {
  return writeWith(comm, buf, length, psNpWrite);
}

int NpWriteAsync(Comm_p* comm, unsigned char* buf, unsigned length) {
  return writeWith(comm, buf, length, psNpWriteAsync);
}

int NpFlush(Comm_p* comm) {
  NpMethodData* d = npDataOf(comm);
  if (d->state == NP_STATE_CLOSED) return RC_PIPE_FAILURE;
  pkMutexNestedGuard hold(d->mutex);
  return flushLocked(comm);
}

int NpClose(Comm_p* comm) {
  NpMethodData* d = npDataOf(comm);
  // Makes a repeated close harmless: the buffer and lock are already gone.
  if (d->state == NP_STATE_CLOSED) return 0;
  {
    pkMutexNestedGuard hold(d->mutex);
    // The result is ignored, so a broken pipe cannot stop the close. The inner block releases the
    // lock before it is destroyed below.
    flushLocked(comm);
    psNpClose(&comm->np);
  }
  if (d->sendBuf != nullptr) rvqFree(d->sendBuf, trSrcFile, __LINE__);
  d->sendBuf = nullptr;
  d->state = NP_STATE_CLOSED;
  pkDestroyMutex(d->mutex);
  d->mutex = nullptr;
  TRACE(TR_NPCOMM, "NpClose: Np session closed.\n");
  return 0;
}
