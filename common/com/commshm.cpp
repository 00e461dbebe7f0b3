// The shared-memory communication method.
#include "common/com/commshm.h"

#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psshm.h"
#include "common/ut/fifo.h"

// Adapts the shared-memory transport to the method table that the generic operations call.
// Requests go down to the transport's functions, and their negative results come back as one
// exchange error, except for open, whose code is passed through. In the other direction, ShmInit
// hands the transport a table of hooks through which it reaches the endpoint's settings and buffer
// queue.
static const char trSrcFile[] = "commshm.cpp";

namespace {

constexpr unsigned kMsgReading = 21131;
constexpr unsigned kMsgReadFailed = 21132;
constexpr unsigned kMsgWriteFailed = 21133;
constexpr unsigned kMsgClosed = 21134;
constexpr unsigned kMsgFlushFailed = 21135;
constexpr unsigned kMsgWriting = 21138;

// The line number in these messages is the one inside this helper, so callers are told apart by
// message number only.
void nlsTrace(unsigned msg, int value) {
  if (TR_COMM) trSeamNlsPrintf(trSrcFile, __LINE__, msg, value);
}

void dumpLeading(unsigned char* data, unsigned length) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  // Caps the dump at the shorter of the two lengths, so a short read is not printed past its end.
  trSeamPrintStr(data, static_cast<int>(length < SHM_TRACE_BYTES ? length : SHM_TRACE_BYTES), 0);
}

int settingsOf(Comm_p* comm, unsigned short* port, int** clientOwnedInUse) {
  const shmCommInfo_t* info = reinterpret_cast<const shmCommInfo_t*>(comm->info);
  // Checked before the narrowing below: as an unsigned short, 70000 would silently become 4464. On
  // failure neither output is written.
  if (info->port <= 0 || info->port > 65535) return RC_SHM_CONNECT;
  *port = static_cast<unsigned short>(info->port);
  *clientOwnedInUse = info->inProcessFlag;
  return 0;
}

int pushFree(fifoObject* q, void* entry) { return q->fifoQpush(q, entry, 1); }

// The end mark is no buffer: it goes back, so that the next taker sees it too.
int takeFree(fifoObject* q, void** entry) {
  // A queue error is passed on as it is, while an end mark gives 1 with a null entry, so a caller
  // that tests for 0 never uses the mark as a buffer.
  int rc = q->fifoQget(q, entry);
  if (rc != 0) return rc;
  if (*entry == DEATHTOKEN || *entry == FIFO_DEATH_TOKEN) {
    // The push has to come before the entry is cleared, since it still needs the mark's value.
    q->fifoQpush(q, *entry, 1);
    *entry = nullptr;
    return 1;
  }
  return 0;
}

// Has static lifetime, so the pointer given to the transport stays valid for the whole run.
const psShmCommHooks kHooks = {
    .getSettings = settingsOf,
    .allocateBufferPool = allocateBufferPool,
    .queuePush = pushFree,
    .queueGet = takeFree,
};

void loadOptions(Comm_p* comm, void* settings) {
  // The flag is read out of the block before the call overwrites the block, so the endpoint keeps
  // its own flag whatever the new settings hold. The endpoint must not be null here.
  ShmLoadCommObjOptions(comm, settings,
                        reinterpret_cast<shmCommInfo_t*>(comm->info)->inProcessFlag);
}

// The null entries decide what the generic calls do for this method: there is no listening side,
// commAbort does nothing, and commWriteAsync returns 0 without sending.
const commMethodTable_t kEntries = {
    .reserved = nullptr,
    .init = ShmInit,
    .open = ShmOpen,
    .read = ShmRead,
    .readAvailable = nullptr,
    .recvBuff = ShmRecvBuff,
    .getBuff = comGetBuff,
    .retBuff = comRetBuff,
    .write = ShmWrite,
    .writeAsync = nullptr,
    .flush = ShmFlush,
    .close = ShmClose,
    .abort = nullptr,
    .end = ShmEnd,
    .initInbound = nullptr,
    .acceptInbound = nullptr,
    .terminateInbound = nullptr,
    .getValue = nullptr,
    .loadOptions = loadOptions,
    .setOption = ShmSetCommObjOption,
    .getOption = ShmGetCommObjOption,
    .lastError = nullptr,
};

}  // namespace

const commMethodTable_t& shmMethodEntries() { return kEntries; }

int ShmInit(int) {
  psShmSetCommHooks(&kHooks);
  return 0;
}

int ShmEnd(int) { return 0; }

int ShmOpen(Comm_p* comm) {
  const int rc = psShmOpen(comm);
  if (rc != 0) TRACE(TR_COMM, "Error in ShmOpen(): rc: %d\n", rc);
  return rc;
}

int ShmRead(Comm_p* comm, unsigned char* buf, unsigned length) {
  nlsTrace(kMsgReading, static_cast<int>(length));
  const int n = psShmRead(comm, buf, length);
  if (n < 0) {
    nlsTrace(kMsgReadFailed, n);
    return RC_SHM_EXCHANGE;
  }
  // Reached for any result that is not negative; the count itself is not passed on to the caller.
  dumpLeading(buf, length);
  return 0;
}

int ShmRecvBuff(Comm_p* comm, unsigned char** buf) {
  TRACE(TR_COMM, "ShmRecvBuff entry\n");
  const int rc = psShmRecv(comm, buf);
  if (rc < 0) {
    TRACE(TR_COMM, "ShmRecvBuff returned %d\n", rc);
    return RC_SHM_EXCHANGE;
  }
  TRACE(TR_COMM, "ShmRecvBuff received buffer %p\n", static_cast<void*>(*buf));
  if (TR_COMMDETAIL) trSeamPrintStr(*buf, static_cast<int>(SHM_TRACE_BYTES), 0);
  // Records the loan, so that releaseHeapPool can free a heap buffer still out when the pool is
  // torn down. After a failed receive the holder is left unchanged.
  if (comm->lentHolder != nullptr) *comm->lentHolder = *buf;
  return 0;
}

int ShmWrite(Comm_p* comm, unsigned char* buf, unsigned length) {
  nlsTrace(kMsgWriting, static_cast<int>(length));
  const int rc = psShmWrite(comm, buf, length);
  if (rc < 0) {
    nlsTrace(kMsgWriteFailed, rc);
    return RC_SHM_EXCHANGE;
  }
  return 0;
}

// The buffer and length are there only to fit the table's signature.
int ShmFlush(Comm_p* comm, unsigned char*, unsigned) {
  const int rc = psShmFlush(comm);
  if (rc < 0) {
    nlsTrace(kMsgFlushFailed, rc);
    return RC_SHM_EXCHANGE;
  }
  return 0;
}

int ShmClose(Comm_p* comm) {
  // A broken connection is not asked for the close exchange: the transport
  // removes the queues at once.
  const unsigned char skip = comm->shmSkipClose;
  if (comm->broken) comm->shmSkipClose = 1;
  psShmClose(comm);
  // The forced skip applies to this close only; the endpoint's own setting is back in place if it
  // is opened again.
  comm->shmSkipClose = skip;
  if (TR_COMM) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgClosed);
  return 0;
}
