// The in-process queue method: listen points, connection blocks and the
// hand-over of buffers between the two endpoints of a connection.
#include "common/com/commkvr.h"

#include <atomic>
#include <cstring>

#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "commkvr.cpp";

namespace {

// Made by KvrInit and deleted by KvrEnd (both under comm_mutex). listMutex
// guards the list's links: listen points come and go on acceptor threads
// while opens look them up.
LinkedList_t* kvrListenList = nullptr;
MutexDesc* listMutex = nullptr;
// Set at start-up; read by the process-wide hooks and by an open that finds
// no list.
std::atomic<const kvrServerCalls_t*> serverCalls{nullptr};

kvrPriv_t* privOf(Comm_p* comm) { return reinterpret_cast<kvrPriv_t*>(comm->methodPriv); }

bool isEndMark(void* entry) {
  return entry == nullptr || static_cast<unsigned char*>(entry) == DEATHTOKEN;
}

void destroyListenItem(void* item) { DeleteListenItem(item); }

dsCompare_t findByName(void* itemData, void* key) {
  return static_cast<dsCompare_t>(ListenListFindItem(static_cast<ListenListItem_o*>(itemData)->name,
                                                     static_cast<const char*>(key)));
}

ListenListItem_o* listenItemOf(kvrPriv_t* k) {
  return k->listenNode != nullptr ? static_cast<ListenListItem_o*>(k->listenNode->data) : nullptr;
}

// An accept holds its listen point from here to leaveAccept, so that the
// point's end cannot free it under a waiting accept; null once it has ended.
ListenListItem_o* enterAccept(kvrPriv_t* k) {
  if (listMutex == nullptr) return nullptr;
  pkMutexGuard hold(listMutex);
  ListenListItem_o* item = listenItemOf(k);
  if (item != nullptr) ++item->acceptsWaiting;
  return item;
}

void leaveAccept(ListenListItem_o* item) {
  bool last;
  {
    pkMutexGuard hold(listMutex);
    last = --item->acceptsWaiting == 0 && item->orphaned;
  }
  if (last) DeleteListenItem(item);
}

// The queue this side reads and the one it writes.
// An endpoint's state is read by its own thread while another thread may
// abort the endpoint (the virtual server's stop), so it is read and written
// atomically.
int stateOf(const kvrPriv_t* k) { return __atomic_load_n(&k->state, __ATOMIC_ACQUIRE); }
void setState(kvrPriv_t* k, int state) { __atomic_store_n(&k->state, state, __ATOMIC_RELEASE); }

fifoObject* readQueueOf(kvrPriv_t* k) {
  return k->role == KVR_ROLE_OPENER ? k->shared->toOpener : k->shared->toAcceptor;
}
fifoObject* writeQueueOf(kvrPriv_t* k) {
  return k->role == KVR_ROLE_OPENER ? k->shared->toAcceptor : k->shared->toOpener;
}

void raiseLimits(sharedSessInfo* s, int by) {
  s->toOpener->fifoQchangeMaxQSize(s->toOpener, by);
  s->toAcceptor->fifoQchangeMaxQSize(s->toAcceptor, by);
}

fifoObject* newOneEntryQueue() {
  fifoObject* q = newfifoObject();
  if (q != nullptr) q->fifoQchangeMaxQSize(q, -KVR_QUEUE_LOWER);
  return q;
}

// A block whose queues are gone already or were never made.
void freeBlock(sharedSessInfo* s) {
  pkDestroyMutex(s->mutex);
  pkDeleteCb(&s->cb);
  rvqFree(s, trSrcFile, __LINE__);
}

sharedSessInfo* newBlock() {
  auto* s = static_cast<sharedSessInfo*>(rvqCalloc(1, sizeof(sharedSessInfo), trSrcFile, __LINE__));
  if (s == nullptr) {
    char text[64];
    snprintf(text, sizeof text, "Error allocating %d bytes of memory.\n",
             static_cast<int>(sizeof(sharedSessInfo)));
    LogMsg(text);
    return nullptr;
  }
  s->mutex = pkCreateMutex();
  const int cbRc = pkInitCb(&s->cb, 0);
  s->toOpener = newOneEntryQueue();
  s->toAcceptor = newOneEntryQueue();
  if (s->mutex == nullptr || cbRc != 0 || s->toOpener == nullptr || s->toAcceptor == nullptr) {
    deletefifoObject(s->toOpener);
    deletefifoObject(s->toAcceptor);
    freeBlock(s);
    return nullptr;
  }
  s->sessOpenCount = 1;
  return s;
}

// Queues the block at the listen point of that name: false when there is none.
bool queueAtListenPoint(const char* name, sharedSessInfo* s) {
  pkMutexGuard hold(listMutex);
  llNode_t* node = kvrListenList->llFindItem(kvrListenList, const_cast<char*>(name), findByName);
  if (node == nullptr) return false;
  auto* item = static_cast<ListenListItem_o*>(node->data);
  return item->inbound->fifoQinsert(item->inbound, s) == 0;
}

// The last side to close: the queues go; the block goes too when the first
// side stopped waiting, else the first side is told and frees it.
void closeLast(kvrPriv_t* k, sharedSessInfo* s) {
  if (!s->abandoned || k->role == KVR_ROLE_OPENER) {
    FreeBuffersOnQueue(s->toOpener, s->freeBufQueue);
    FreeBuffersOnQueue(s->toAcceptor, s->freeBufQueue);
  }
  deletefifoObject(s->toOpener);
  deletefifoObject(s->toAcceptor);
  s->toOpener = s->toAcceptor = nullptr;
  if (s->abandoned) {
    pkReleaseMutex(s->mutex);
    freeBlock(s);
    return;
  }
  pkReleaseMutex(s->mutex);
  pkPostCb(&s->cb);
}

// The first side to close: the peer learns it from the end marks; then this
// side waits for the peer's close, or leaves the block to it.
void closeFirst(Comm_p* comm, kvrPriv_t* k, sharedSessInfo* s) {
  fifoObject* peerReads = writeQueueOf(k);
  peerReads->fifoQinsert(peerReads, DEATHTOKEN);
  fifoObject* mine = readQueueOf(k);
  mine->fifoQpostProducer(mine);
  fifoObject* pool = s->freeBufQueue;
  if (comm->lentHolder != nullptr && *comm->lentHolder != nullptr) {
    if (pool != nullptr) pool->fifoQpush(pool, *comm->lentHolder, 1);
    *comm->lentHolder = nullptr;
  }
  if (pool != nullptr) pool->fifoQinsert(pool, DEATHTOKEN);
  if (bInSignalExit.load() != 0) {
    psThreadDelay(KVR_CLOSE_SIGNAL_WAIT_MS);
    s->abandoned = 1;
    pkReleaseMutex(s->mutex);
    return;
  }
  pkReleaseMutex(s->mutex);
  pkAcquireMutex(s->cb.mutex);
  const int rc = s->cb.posted ? 0 : pkTimedWaitCb(&s->cb, KVR_CLOSE_WAIT_MS);
  pkReleaseMutex(s->cb.mutex);
  if (rc == 0) {
    freeBlock(s);
    return;
  }
  // The peer may have closed between the time-out and this lock: it found
  // the block not abandoned and left it to this side.
  pkAcquireMutex(s->mutex);
  if (s->sessOpenCount == 0) {
    pkReleaseMutex(s->mutex);
    freeBlock(s);
    return;
  }
  s->abandoned = 1;
  pkReleaseMutex(s->mutex);
}

}  // namespace

// ---- Process-wide hooks ----

void kvrSetServerCalls(const kvrServerCalls_t* calls) { serverCalls = calls; }

int KvrInit(int) {
  const kvrServerCalls_t* server = serverCalls.load();
  if (server == nullptr) {
    TRACE(TR_COMM, "KvrInit: no virtual server installed in this process.\n");
    return RC_NOT_AVAILABLE;
  }
  if (kvrListenList == nullptr) {
    kvrListenList = new_LinkedList(destroyListenItem, 0);
    if (kvrListenList == nullptr) return RC_NO_MEMORY;
  }
  if (listMutex == nullptr) listMutex = pkCreateMutex();
  if (listMutex == nullptr || server->start() == 0) {
    delete_LinkedList(kvrListenList);
    kvrListenList = nullptr;
    return listMutex == nullptr ? RC_NO_MEMORY : RC_COMM_PEER_GONE;
  }
  return 0;
}

int KvrEnd(int) {
  const kvrServerCalls_t* server = serverCalls.load();
  if (server != nullptr) server->stop();
  delete_LinkedList(kvrListenList);
  kvrListenList = nullptr;
  pkDestroyMutex(listMutex);
  listMutex = nullptr;
  return 0;
}

// ---- Opening side ----

int KvrOpen(Comm_p* comm) {
  kvrPriv_t* k = privOf(comm);
  k->role = KVR_ROLE_OPENER;
  setState(k, KVR_STATE_OPEN);
  TRACE(TR_COMM, "KvrOpen: Opening com object %p.\n", static_cast<void*>(comm));
  if (kvrListenList == nullptr) {
    TRACE(TR_COMM, "KvrOpen: returning because init failed.\n");
    return serverCalls.load() == nullptr ? RC_NOT_AVAILABLE : RC_COMM_PEER_GONE;
  }
  k->mutex = pkCreateMutex();
  sharedSessInfo* s = newBlock();
  if (k->mutex == nullptr || s == nullptr) {
    if (s != nullptr) {
      deletefifoObject(s->toOpener);
      deletefifoObject(s->toAcceptor);
      freeBlock(s);
    }
    setState(k, KVR_STATE_CLOSED);
    return RC_NO_MEMORY;
  }
  const int rc = allocateBufferPool(comm, KVR_POOL_EXTRA);
  if (rc == 0) {
    s->largeBuffers = comm->largeBuffers;
    s->freeBufQueue = comm->shmFreeBuffers;
    s->shmId = comm->shmId;
    s->shmAddr = comm->shmAddr;
    s->aborted = 0;
    k->shared = s;
    if (queueAtListenPoint(reinterpret_cast<kvrCommInfo_t*>(comm->info)->listenName, s)) return 0;
  }
  // Nobody else knows the block yet.
  deletefifoObject(s->toOpener);
  deletefifoObject(s->toAcceptor);
  freeBlock(s);
  k->shared = nullptr;
  pkDestroyMutex(k->mutex);
  k->mutex = nullptr;
  setState(k, KVR_STATE_CLOSED);
  return rc != 0 ? rc : RC_COMM_NO_LISTEN_POINT;
}

// ---- Both sides ----

int KvrWrite(Comm_p* comm, unsigned char* buf, unsigned) {
  kvrPriv_t* k = privOf(comm);
  if (stateOf(k) != KVR_STATE_OPEN) {
    TRACE(TR_COMM, "KvrWrite(%p):  Protocol violation, session not open.\n",
          static_cast<void*>(comm));
    return RC_COMM_NOT_OPEN;
  }
  sharedSessInfo* s = k->shared;
  if (s->aborted) {
    TRACE(TR_COMM, "KvrWrite(%p): The other side has aborted/closed the session.\n",
          static_cast<void*>(comm));
    setState(k, KVR_STATE_BROKEN);
    return RC_COMM_PEER_GONE;
  }
  fifoObject* q = writeQueueOf(k);
  TRACE(TR_COMMDETAIL, "KvrWrite(%p): Placing buffer %p on write queue.\n",
        static_cast<void*>(comm), static_cast<void*>(buf));
  if (!comm->closing) return q->fifoQinsert(q, buf);
  // The final SignOff never waits for a peer that has not taken the last buffer.
  TRACE(TR_COMMDETAIL, "Change fifo queue size\n");
  q->fifoQchangeMaxQSize(q, KVR_CLOSING_RAISE);
  const int rc = q->fifoQinsert(q, buf);
  q->fifoQchangeMaxQSize(q, -KVR_CLOSING_RAISE);
  return rc;
}

int KvrRecvBuff(Comm_p* comm, unsigned char** buf) {
  kvrPriv_t* k = privOf(comm);
  if (stateOf(k) != KVR_STATE_OPEN) {
    TRACE(TR_COMM, "KvrRecvData: Protocol violation, session not open.\n");
    return RC_COMM_NOT_OPEN;
  }
  fifoObject* q = readQueueOf(k);
  void* entry = nullptr;
  const int rc = q->fifoQget(q, &entry);
  if (rc != 0) return rc;
  if (isEndMark(entry)) {
    *buf = nullptr;
    setState(k, KVR_STATE_BROKEN);
    TRACE(TR_COMM, "KvrRecvBuff: Communications abnormally terminated.\n");
    return RC_COMM_PEER_GONE;
  }
  *buf = static_cast<unsigned char*>(entry);
  if (comm->lentHolder != nullptr) __atomic_store_n(comm->lentHolder, *buf, __ATOMIC_RELEASE);
  TRACE(TR_COMMDETAIL, "KvrRecvBuff(%p): Now using read buffer %p.\n", static_cast<void*>(comm),
        entry);
  return 0;
}

int KvrRead(Comm_p*, unsigned char*, unsigned) { return -1; }
int KvrReadAvailable(Comm_p*, unsigned char*, unsigned, int*) { return -1; }
int KvrFlush(Comm_p*, unsigned char*, unsigned) { return 0; }
int KvrGetLastError(Comm_p*) { return 0; }
int KvrGetValue(Comm_p*, int, char*) { return 0; }

int KvrClose(Comm_p* comm) {
  kvrPriv_t* k = privOf(comm);
  if (stateOf(k) == KVR_STATE_CLOSED) return 0;
  sharedSessInfo* s = k->shared;
  TRACE(TR_COMM, "KvrClose: Closing com object %p, sharedSessInfoP %p.\n",
        static_cast<void*>(comm), static_cast<void*>(s));
  setState(k, KVR_STATE_CLOSED);
  if (s == nullptr) return 0;
  s->aborted = 1;
  raiseLimits(s, KVR_QUEUE_RAISE);
  pkAcquireMutex(s->mutex);
  pkDestroyMutex(k->mutex);
  k->mutex = nullptr;
  --s->sessOpenCount;
  TRACE(TR_COMM, "KvrClose: sessOpenCount %d.\n", s->sessOpenCount);
  if (s->sessOpenCount == 0)
    closeLast(k, s);
  else
    closeFirst(comm, k, s);
  k->shared = nullptr;
  return 0;
}

void KvrAbort(Comm_p* comm) {
  kvrPriv_t* k = privOf(comm);
  setState(k, KVR_STATE_BROKEN);
  sharedSessInfo* s = k->shared;
  if (s == nullptr) return;
  s->aborted = 1;
  raiseLimits(s, KVR_QUEUE_RAISE);
  for (fifoObject* q : {s->toOpener, s->toAcceptor}) {
    q->fifoQpush(q, DEATHTOKEN, 1);
    q->fifoQpostProducer(q);
  }
  if (s->freeBufQueue != nullptr)
    for (int i = 0; i < 3; ++i) s->freeBufQueue->fifoQinsert(s->freeBufQueue, DEATHTOKEN);
}

// ---- Listening side ----

int KvrInitInbound(Comm_p* comm, int) {
  kvrPriv_t* k = privOf(comm);
  setState(k, KVR_STATE_OPEN);
  k->role = KVR_ROLE_ACCEPTOR;
  k->shared = nullptr;
  k->listenNode = nullptr;
  if (kvrListenList == nullptr) return RC_COMM_NO_LISTEN_POINT;
  ListenListItem_o* item = CreateListenItem(reinterpret_cast<kvrCommInfo_t*>(comm->info)->listenName);
  if (item == nullptr) return RC_COMM_NO_LISTEN_POINT;
  pkMutexGuard hold(listMutex);
  k->listenNode = kvrListenList->llInsertAtTop(kvrListenList, item);
  if (k->listenNode == nullptr) {
    DeleteListenItem(item);
    return RC_COMM_NO_LISTEN_POINT;
  }
  return 0;
}

int KvrAcceptInbound(Comm_p* listener, Comm_p** accepted, int, unsigned, int) {
  ListenListItem_o* item = enterAccept(privOf(listener));
  if (item == nullptr) return RC_FINISHED;
  void* entry = nullptr;
  const int rc = item->inbound->fifoQget(item->inbound, &entry);
  if (rc != 0) {
    char text[64];
    snprintf(text, sizeof text, "Error %d obtaining next inbound request.\n", rc);
    LogMsg(text);
    item->isFinished = 1;
    leaveAccept(item);
    return RC_FINISHED;
  }
  if (isEndMark(entry)) {
    item->isFinished = 1;
    pkPostCb(&item->cb);
    leaveAccept(item);
    return RC_FINISHED;
  }
  leaveAccept(item);
  auto* s = static_cast<sharedSessInfo*>(entry);
  Comm_p* comm = *accepted;
  kvrPriv_t* k = privOf(comm);
  pkMutexGuard hold(s->mutex);
  if (s->sessOpenCount == 0) {
    // The opener closed while the block waited here: its queues are gone
    // and nobody else holds the block once the opener's close has posted.
    // The session gets a broken endpoint.
    hold.release();
    pkAcquireMutex(s->cb.mutex);
    if (!s->cb.posted) pkTimedWaitCb(&s->cb, KVR_CLOSE_WAIT_MS);
    pkReleaseMutex(s->cb.mutex);
    freeBlock(s);
    k->shared = nullptr;
    setState(k, KVR_STATE_BROKEN);
    k->role = KVR_ROLE_ACCEPTOR;
    return 0;
  }
  k->shared = s;
  setState(k, KVR_STATE_OPEN);
  k->role = KVR_ROLE_ACCEPTOR;
  k->mutex = pkCreateMutex();
  ++s->sessOpenCount;
  comm->largeBuffers = s->largeBuffers;
  return 0;
}

int KvrTerminateInbound(Comm_p* comm) {
  kvrPriv_t* k = privOf(comm);
  ListenListItem_o* item = listenItemOf(k);
  if (stateOf(k) != KVR_STATE_OPEN || item == nullptr) return 0;
  item->inbound->fifoQinsert(item->inbound, DEATHTOKEN);
  TRACE(TR_COMM, "KvrTerminateInbound: Waiting till Acceptor is done\n");
  if (bInSignalExit.load() != 0) {
    psThreadDelay(KVR_TERMINATE_WAIT_MS);
  } else {
    pkAcquireMutex(item->cb.mutex);
    if (!item->cb.posted) pkTimedWaitCb(&item->cb, KVR_TERMINATE_WAIT_MS);
    item->cb.posted = 0;
    pkReleaseMutex(item->cb.mutex);
  }
  TRACE(TR_COMM, "KvrTerminateInbound: After the wait loop: isFinished = %s \n",
        item->isFinished ? "True" : "False");
  if (kvrListenList != nullptr) {
    pkMutexGuard hold(listMutex);
    // An accept still inside its wait takes the end mark later and frees
    // the listen point itself; the node leaves the list without it.
    if (item->acceptsWaiting > 0) {
      item->orphaned = 1;
      k->listenNode->data = nullptr;
    }
    kvrListenList->llDeleteItem(kvrListenList, k->listenNode);
    k->listenNode = nullptr;
  }
  k->listenNode = nullptr;
  setState(k, KVR_STATE_CLOSED);
  return 0;
}

// ---- Helpers ----

void FreeBuffersOnQueue(fifoObject* queue, fifoObject* poolQueue) {
  TRACE(TR_COMMDETAIL, "FreeBuffersOnQueue\n");
  if (queue == nullptr) return;
  while (queue->fifoQreturnNumEntries(queue) > 0) {
    void* entry = nullptr;
    if (queue->fifoQFlushing(queue, &entry) != 0) break;
    if (isEndMark(entry) || poolQueue == nullptr) continue;
    TRACE(TR_COMMDETAIL, "FreeBuffersOnQueue:returning BUFFER %p.\n", entry);
    poolQueue->fifoQpush(poolQueue, entry, 1);
  }
}

ListenListItem_o* CreateListenItem(const char* name) {
  auto* item =
      static_cast<ListenListItem_o*>(rvqCalloc(1, sizeof(ListenListItem_o), trSrcFile, __LINE__));
  if (item == nullptr) return nullptr;
  if (pkInitCb(&item->cb, 0) != 0) {
    rvqFree(item, trSrcFile, __LINE__);
    return nullptr;
  }
  snprintf(item->name, sizeof item->name, "%s", name != nullptr ? name : "");
  item->inbound = newfifoObject();
  if (item->inbound == nullptr) {
    pkDeleteCb(&item->cb);
    rvqFree(item, trSrcFile, __LINE__);
    return nullptr;
  }
  return item;
}

int DeleteListenItem(void* item) {
  auto* it = static_cast<ListenListItem_o*>(item);
  if (it == nullptr) return 0;
  deletefifoObject(it->inbound);
  pkDeleteCb(&it->cb);
  rvqFree(it, trSrcFile, __LINE__);
  return 0;
}

int ListenListFindItem(const char* a, const char* b) {
  const int c = strcmp(a, b);
  return c < 0 ? 2 : c > 0 ? 1 : 0;
}

const commMethodTable_t& kvrMethodEntries() {
  static const commMethodTable_t kEntries = {
      .reserved = nullptr,
      .init = KvrInit,
      .open = KvrOpen,
      .read = KvrRead,
      .readAvailable = KvrReadAvailable,
      .recvBuff = KvrRecvBuff,
      .getBuff = comGetBuff,
      .retBuff = comRetBuff,
      .write = KvrWrite,
      .writeAsync = nullptr,
      .flush = KvrFlush,
      .close = KvrClose,
      .abort = KvrAbort,
      .end = KvrEnd,
      .initInbound = KvrInitInbound,
      .acceptInbound = KvrAcceptInbound,
      .terminateInbound = KvrTerminateInbound,
      .getValue = KvrGetValue,
      .loadOptions = [](Comm_p* comm, void* settings) {
        KvrLoadCommObjOptions(comm, static_cast<const char*>(settings));
      },
      .setOption = KvrSetCommObjOption,
      .getOption = KvrGetCommObjOption,
      .lastError = KvrGetLastError,
  };
  return kEntries;
}
