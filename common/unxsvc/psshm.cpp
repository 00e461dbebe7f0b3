// The shared-memory transport's client side: the control exchange, the
// buffer queues and the private segments.
#include "common/unxsvc/psshm.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psshm.cpp";

namespace {

constexpr unsigned kMsgNoSocket = 21125;
constexpr unsigned kMsgSocketMade = 21126;
constexpr unsigned kMsgConnecting = 21127;
constexpr unsigned kMsgConnectFailed = 21128;
constexpr unsigned kMsgErrorText = 21129;
constexpr unsigned kMsgConnected = 21130;
constexpr unsigned kMsgNoQueue = 21136;
constexpr unsigned kMsgNoAttach = 21137;

// How long the close waits for the server's word.
constexpr int kCloseWaitMs = 5000;

psShmCommHooks gHooks{};
// Stands in for the settings' flag when the communication layer gives none.
int gClientOwnedFallback = 0;

void nlsTrace(unsigned msg, const char* text) {
  if (!TR_COMM) return;
  trErrnoGuard keep;
  trSeamNlsPrintf(trSrcFile, __LINE__, msg, text);
}

void nlsTraceInt(unsigned msg, int value) {
  if (!TR_COMM) return;
  trErrnoGuard keep;
  trSeamNlsPrintf(trSrcFile, __LINE__, msg, value);
}

void nlsTraceNone(unsigned msg) {
  if (!TR_COMM) return;
  trErrnoGuard keep;
  trSeamNlsPrintf(trSrcFile, __LINE__, msg);
}

// The whole of len bytes, or false (peer gone, error).
bool sendAll(int sock, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = send(sock, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool sendWord(int sock, uint32_t word) { return sendAll(sock, &word, sizeof word); }

// The bytes read of one word: 4, fewer at the end of the data, -1 on error.
int recvWord(int sock, uint32_t* word) {
  char* p = reinterpret_cast<char*>(word);
  size_t got = 0;
  while (got < sizeof *word) {
    ssize_t n = recv(sock, p + got, sizeof *word - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

bool readWord(int sock, uint32_t* word) { return recvWord(sock, word) == sizeof *word; }

void closeSocket(int* sock) {
  if (*sock < 0) return;
  psClose(*sock);
  *sock = -1;
}

// A connected socket to 127.0.0.1:port in *sock, or -450.
int connectLocal(unsigned short port, int* sock) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    nlsTrace(kMsgNoSocket, strerror(errno));
    return RC_SHM_CONNECT;
  }
  nlsTraceNone(kMsgSocketMade);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  nlsTraceInt(kMsgConnecting, port);
  int rc;
  do rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int e = errno;
    nlsTraceNone(kMsgConnectFailed);
    nlsTrace(kMsgErrorText, strerror(e));
    psClose(s);
    return RC_SHM_CONNECT;
  }
  nlsTraceNone(kMsgConnected);
  *sock = s;
  return 0;
}

BUFFERPOOL* ownPool(SHM_GV* gv) { return gv->role ? gv->serverPool : gv->clientPool; }
BUFFERPOOL* peerPool(SHM_GV* gv) { return gv->role ? gv->clientPool : gv->serverPool; }

bool queueSend(int qid, const ShmMsgBody& body) {
  struct {
    long mtype;
    ShmMsgBody body;
  } m{SHM_MSG_TYPE, body};
  int rc;
  do rc = msgsnd(qid, &m, sizeof m.body, 0);
  while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool queueRecv(int qid, ShmMsgBody* body) {
  struct {
    long mtype;
    ShmMsgBody body;
  } m{};
  ssize_t n;
  do n = msgrcv(qid, &m, sizeof m.body, SHM_MSG_TYPE, MSG_NOERROR);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  *body = m.body;
  return true;
}

// A buffer the peer names must lie wholly inside the attached segment, and
// its data must fit the buffer: the peer's words are never trusted further.
bool bufferInSegment(const SHM_GV* gv, const ShmMsgBody& m) {
  if (m.length > gv->bufSize) return false;
  return static_cast<size_t>(m.offset) <= gv->segSize && gv->segSize - m.offset >= gv->bufSize;
}

// The offset of a buffer of ours, when it lies inside the segment.
bool offsetOf(const SHM_GV* gv, const unsigned char* buf, size_t len, uint32_t* offset) {
  if (buf < gv->base) return false;
  size_t off = static_cast<size_t>(buf - gv->base);
  if (off > gv->segSize || gv->segSize - off < len || off > UINT32_MAX) return false;
  *offset = static_cast<uint32_t>(off);
  return true;
}

void holdSlot(SHM_GV* gv, unsigned char* buf, const char* who) {
  for (int i = 0; i < SHM_HELD_SLOTS; ++i) {
    if (gv->held[i] == nullptr) {
      gv->held[i] = buf;
      TRACE(TR_COMMDETAIL, "%s, saving BUFFER %p in index %d\n", who, static_cast<void*>(buf), i);
      return;
    }
  }
}

void releaseSlot(SHM_GV* gv, unsigned char* buf, const char* who) {
  for (int i = 0; i < SHM_HELD_SLOTS; ++i) {
    if (gv->held[i] == buf) {
      TRACE(TR_COMMDETAIL, "%s,  nulling BUFFER %p in index %d\n", who, static_cast<void*>(buf), i);
      gv->held[i] = nullptr;
      return;
    }
  }
}

// A queue failure ends the transport: later operations fail at once.
int queueFailed(SHM_GV* gv, const char* what) {
  TRACE(TR_COMM, "%s: queue operation failed, errno %d\n", what, errno);
  gv->failed = 1;
  return 0;
}

bool sendHeldFull(SHM_GV* gv) {
  gv->sendMsg.length = gv->writePos;
  if (!put_full_buffer(gv)) return false;
  gv->writePos = 0;
  return true;
}

void removeQueue(int* qid) {
  if (*qid < 0) return;
  msgctl(*qid, IPC_RMID, nullptr);
  *qid = -1;
}

void removeAllQueues(SHM_GV* gv) {
  for (BUFFERPOOL* p : {gv->serverPool, gv->clientPool}) {
    if (!p) continue;
    removeQueue(&p->fullQid);
    removeQueue(&p->emptyQid);
  }
}

void freeRecord(SHM_GV* gv) {
  if (!gv) return;
  dsFree(gv->serverPool);
  dsFree(gv->clientPool);
  dsFree(gv);
}

void detachServerSegment(SHM_GV* gv) {
  if (gv->protocol == SHM_PROTOCOL_CLIENT_OWNED || gv->base == nullptr) return;
  shmdt(gv->base);
  gv->base = nullptr;
}

size_t segmentSize(int id) {
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
  return ds.shm_segsz;
}

// Steps 2 to 5 of the exchange on a fresh connection; *renegotiate tells the
// caller to connect again without negotiating.
int negotiate(Comm_p* comm, SHM_GV* gv, int sock, bool* again) {
  if (!sendAll(sock, SHM_NEGOTIATE_REQUEST, sizeof SHM_NEGOTIATE_REQUEST)) return RC_SHM_EXCHANGE;
  uint32_t cap = 0;
  int n = recvWord(sock, &cap);
  if (n == 0) {
    TRACE(TR_COMM, "Shared memory negotiate error, bytes Read: %d\n", n);
    *again = true;
    return 0;
  }
  if (n != sizeof cap) return RC_SHM_EXCHANGE;
  TRACE(TR_COMM, "Shared memory negotiate bytes Read: %d protocol: %x\n", n, cap);
  if (TEST_SHM_SERVER_CTL.set) cap &= ~SHM_CAP_CLIENT_OWNED;

  bool own = comm->shmId != -1 && comm->shmAddr != nullptr;
  if (!own && comm->shmClientOwned && (cap & SHM_CAP_CLIENT_OWNED) && gHooks.allocateBufferPool) {
    int rc = gHooks.allocateBufferPool(comm, SHM_POOL_BUFFERS);
    if (rc != 0) return rc;
    own = comm->shmId != -1 && comm->shmAddr != nullptr;
  }
  if (own) {
    gv->protocol = SHM_PROTOCOL_CLIENT_OWNED;
    *gv->clientOwnedInUse = 1;
    gv->base = comm->shmAddr;
    gv->segSize = segmentSize(comm->shmId);
  } else {
    comm->shmClientOwned = 0;
    if (comm->shmExtraBuffers > 0 && gHooks.allocateBufferPool) {
      int rc = gHooks.allocateBufferPool(comm, SHM_POOL_BUFFERS);
      if (rc != 0) return rc;
    }
    gv->protocol = (cap & SHM_CAP_PROTOCOL2) ? SHM_PROTOCOL_2 : SHM_PROTOCOL_1;
  }
  gv->freeBuffers = comm->shmFreeBuffers;

  if (!sendWord(sock, static_cast<uint32_t>(gv->protocol))) return RC_SHM_EXCHANGE;
  if (gv->protocol != SHM_PROTOCOL_1 && !sendWord(sock, static_cast<uint32_t>(geteuid())))
    return RC_SHM_EXCHANGE;
  if (gv->protocol != SHM_PROTOCOL_CLIENT_OWNED) return 0;

  if (!sendWord(sock, static_cast<uint32_t>(comm->shmId))) return RC_SHM_EXCHANGE;
  TRACE(TR_COMM, "Sent shmid %d to server \n", comm->shmId);
  uint32_t uid = 0;
  if (!readWord(sock, &uid)) return RC_SHM_EXCHANGE;
  if (uid != 0) {
    shmid_ds ds{};
    if (shmctl(comm->shmId, IPC_STAT, &ds) != 0 ||
        (ds.shm_perm.uid = static_cast<uid_t>(uid), shmctl(comm->shmId, IPC_SET, &ds) != 0)) {
      TRACE(TR_COMM, "shmctl: %s\n", strerror(errno));
      return RC_SHM_EXCHANGE;
    }
  }
  return 0;
}

// Steps 6 to 8: sizes, keys, the server's segment and the pools.
int finishExchange(SHM_GV* gv, int sock) {
  uint32_t status = 0;
  if (!sendWord(sock, gv->bufSize) || !readWord(sock, &status) || status != 0)
    return RC_SHM_EXCHANGE;
  uint32_t serverSeg = 0;
  if (gv->protocol != SHM_PROTOCOL_CLIENT_OWNED && !readWord(sock, &serverSeg))
    return RC_SHM_EXCHANGE;
  uint32_t keys[4];
  for (uint32_t& k : keys)
    if (!readWord(sock, &k)) return RC_SHM_EXCHANGE;
  gv->srvFullKey = static_cast<key_t>(keys[0]);
  gv->srvEmptyKey = static_cast<key_t>(keys[1]);
  gv->cliFullKey = static_cast<key_t>(keys[2]);
  gv->cliEmptyKey = static_cast<key_t>(keys[3]);
  TRACE(TR_COMM,
        "psshmopen received srvFullKey %x, srvEmptyKey %x, cliFullKey %x, cliEmptyKey %x\n",
        keys[0], keys[1], keys[2], keys[3]);

  if (gv->protocol != SHM_PROTOCOL_CLIENT_OWNED) {
    int id = static_cast<int>(serverSeg);
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      int e = errno;
      nlsTraceNone(kMsgNoAttach);
      nlsTrace(kMsgErrorText, strerror(e));
      return e == EACCES ? RC_SHM_PERMISSION : RC_SHM_EXCHANGE;
    }
    gv->base = static_cast<unsigned char*>(addr);
    gv->segSize = segmentSize(id);
  }
  // The segment the peer named must hold at least one whole buffer.
  if (gv->segSize < gv->bufSize) {
    TRACE(TR_COMM, "psShmOpen: segment of %zu bytes is smaller than a buffer\n", gv->segSize);
    detachServerSegment(gv);
    return RC_SHM_EXCHANGE;
  }
  gv->serverPool = open_buffer_pool(gv, 1);
  if (gv->serverPool) gv->clientPool = open_buffer_pool(gv, 0);
  if (!gv->serverPool || !gv->clientPool) {
    detachServerSegment(gv);
    gv->failed = 1;
    return RC_SHM_EXCHANGE;
  }
  return 0;
}

int runExchange(Comm_p* comm, SHM_GV* gv, unsigned short port) {
  bool negotiateNext = true;
  for (;;) {
    int rc = connectLocal(port, &comm->shmSocket);
    if (rc != 0) return rc;
    uint32_t status = 0;
    if (!readWord(comm->shmSocket, &status)) return RC_SHM_EXCHANGE;
    if (status != 0) {
      closeSocket(&comm->shmSocket);
      continue;
    }
    gv->bufSize = SHM_BUFFER_SIZE;
    if (!negotiateNext) break;
    bool again = false;
    rc = negotiate(comm, gv, comm->shmSocket, &again);
    if (rc != 0) return rc;
    if (!again) break;
    closeSocket(&comm->shmSocket);
    negotiateNext = false;
  }
  int rc = finishExchange(gv, comm->shmSocket);
  if (!sendWord(comm->shmSocket, rc == 0 ? 0u : 1u) && rc == 0) rc = RC_SHM_EXCHANGE;
  return rc;
}

}  // namespace

void psShmSetCommHooks(const psShmCommHooks* hooks) { gHooks = hooks ? *hooks : psShmCommHooks{}; }

int psShmOpen(Comm_p* comm) {
  if (!comm) return RC_INVALID_PARM;
  comm->shmMutex = pkCreateMutex();
  SHM_GV* gv = comm->shmMutex ? static_cast<SHM_GV*>(dsCalloc(1, sizeof(SHM_GV))) : nullptr;
  if (!gv) {
    pkDestroyMutex(comm->shmMutex);
    comm->shmMutex = nullptr;
    return RC_NO_MEMORY;
  }
  gv->bufSize = SHM_BUFFER_SIZE;
  unsigned short port = 0;
  int* flag = nullptr;
  int rc = gHooks.getSettings ? gHooks.getSettings(comm, &port, &flag) : RC_SHM_CONNECT;
  gv->clientOwnedInUse = flag ? flag : &gClientOwnedFallback;
  comm->shmGV = gv;
  if (rc == 0) rc = runExchange(comm, gv, port);
  if (rc == 0) return 0;

  if (gv->serverPool || gv->clientPool) Return_empty_buffers(comm);
  detachServerSegment(gv);
  closeSocket(&comm->shmSocket);
  freeRecord(gv);
  comm->shmGV = nullptr;
  pkDestroyMutex(comm->shmMutex);
  comm->shmMutex = nullptr;
  return rc;
}

int psShmWrite(Comm_p* comm, unsigned char* data, unsigned length) {
  pkMutexNestedGuard lock(comm->shmMutex);
  return shm_send(comm->shmGV, data, length);
}

int psShmFlush(Comm_p* comm) {
  pkMutexNestedGuard lock(comm->shmMutex);
  return shm_flush(comm->shmGV);
}

int psShmRead(Comm_p* comm, unsigned char* buf, unsigned length) {
  int rc = psShmFlush(comm);
  if (rc != 0) return rc;
  return shm_recv(comm->shmGV, buf, length);
}

int psShmRecv(Comm_p* comm, unsigned char** buf) { return shm_recv_buff(comm->shmGV, buf); }

int psShmClose(Comm_p* comm) {
  if (!comm || comm->shmSocket < 0) return 0;
  SHM_GV* gv = comm->shmGV;
  bool echoed = false;
  if (gv) {
    detachServerSegment(gv);
    Return_empty_buffers(comm);
    if (!comm->shmSkipClose && !gv->failed) {
      pollfd p{comm->shmSocket, POLLIN, 0};
      int n;
      do n = poll(&p, 1, kCloseWaitMs);
      while (n < 0 && errno == EINTR);
      uint32_t word = 0;
      echoed = n == 1 && readWord(comm->shmSocket, &word) && sendWord(comm->shmSocket, word);
    }
    // A server that did not take part in the close cannot be trusted to
    // remove the queues: this side does, so none is left behind.
    if (!echoed) removeAllQueues(gv);
    freeRecord(gv);
    comm->shmGV = nullptr;
  }
  closeSocket(&comm->shmSocket);
  pkDestroyMutex(comm->shmMutex);
  comm->shmMutex = nullptr;
  return 0;
}

int shm_send(SHM_GV* gv, unsigned char* data, unsigned length) {
  if (!gv || gv->failed) return -1;
  TRACE(TR_COMM, "shm_send: sending %d bytes\n", static_cast<int>(length));
  if (gv->protocol == SHM_PROTOCOL_CLIENT_OWNED) {
    // The data already lies in one of our buffers: pass that buffer itself.
    uint32_t offset = 0;
    if (length > gv->bufSize || !offsetOf(gv, data, length, &offset) || !gHooks.queuePush)
      return -1;
    unsigned char* token = nullptr;
    if (!get_empty_buffer(gv, &token)) return -1;
    gv->sendHeld = 0;
    gHooks.queuePush(gv->freeBuffers, token);
    TRACE(TR_SESSION, "shm_send returned to fifo queue BUFFER %p\n", static_cast<void*>(token));
    gv->sendMsg.offset = offset;
    gv->sendMsg.length = length;
    return put_full_buffer(gv) ? 0 : -1;
  }
  unsigned done = 0;
  while (done < length) {
    unsigned char* buf = nullptr;
    if (!gv->sendHeld) {
      if (!get_empty_buffer(gv, &buf)) return -1;
      gv->writePos = 0;
    }
    unsigned remaining = length - done;
    // Large data starts at a buffer's beginning.
    if (remaining >= gv->bufSize && gv->writePos > 0) {
      if (!sendHeldFull(gv)) return -1;
      continue;
    }
    unsigned n = std::min(remaining, gv->bufSize - gv->writePos);
    memcpy(gv->base + gv->sendMsg.offset + gv->writePos, data + done, n);
    gv->writePos += n;
    done += n;
    if (gv->writePos == gv->bufSize && !sendHeldFull(gv)) return -1;
  }
  return 0;
}

int shm_flush(SHM_GV* gv) {
  if (!gv || gv->failed) return -1;
  TRACE(TR_COMM, "shm_flush: flushing...\n");
  if (!gv->sendHeld || gv->writePos == 0) return 0;
  TRACE(TR_COMM, "shm_flush: putting full buffer\n");
  if (!sendHeldFull(gv)) {
    TRACE(TR_COMM, "shm_flush: put full failed\n");
    return -1;
  }
  return 0;
}

int shm_recv(SHM_GV* gv, unsigned char* buf, unsigned length) {
  if (!gv || gv->failed) return -1;
  TRACE(TR_COMM, "shm_recv: receiving %d bytes\n", static_cast<int>(length));
  unsigned done = 0;
  while (done < length) {
    if (!gv->recvHeld) {
      unsigned char* full = nullptr;
      if (!get_full_buffer(gv, &full)) {
        TRACE(TR_COMM, "shm_recv: Error getting full buffer\n");
        return -1;
      }
    }
    unsigned n = std::min(gv->recvMsg.length - gv->readPos, length - done);
    memcpy(buf + done, gv->base + gv->recvMsg.offset + gv->readPos, n);
    gv->readPos += n;
    done += n;
    if (gv->readPos == gv->recvMsg.length && !put_empty_buffer(gv)) return -1;
  }
  return static_cast<int>(done);
}

int shm_recv_buff(SHM_GV* gv, unsigned char** buf) {
  if (!gv || gv->failed || !buf) return -1;
  TRACE(TR_COMM, "shm_recv_buff: enter\n");
  // Without free buffers the server could not be given one back.
  if (!gv->freeBuffers || !gHooks.queueGet) return -1;
  if (!get_full_buffer(gv, buf)) {
    TRACE(TR_COMM, "shm_recv_buff: Error getting full buffer\n");
    return -1;
  }
  gv->recvHeld = 0;  // the caller owns that buffer now
  void* entry = nullptr;
  uint32_t offset = 0;
  if (gHooks.queueGet(gv->freeBuffers, &entry) != 0 ||
      !offsetOf(gv, static_cast<unsigned char*>(entry), gv->bufSize, &offset)) {
    gv->failed = 1;
    return -1;
  }
  gv->recvMsg.offset = offset;
  gv->recvMsg.size = gv->bufSize;
  return put_empty_buffer(gv) ? 0 : -1;
}

int get_empty_buffer(SHM_GV* gv, unsigned char** buf) {
  if (!queueRecv(ownPool(gv)->emptyQid, &gv->sendMsg)) return queueFailed(gv, "get_empty_buffer");
  if (!bufferInSegment(gv, gv->sendMsg)) {
    errno = EINVAL;
    return queueFailed(gv, "get_empty_buffer");
  }
  *buf = gv->base + gv->sendMsg.offset;
  gv->sendHeld = 1;
  releaseSlot(gv, *buf, "get_empty_buffer");
  return 1;
}

int get_full_buffer(SHM_GV* gv, unsigned char** buf) {
  if (!queueRecv(peerPool(gv)->fullQid, &gv->recvMsg)) return queueFailed(gv, "get_full_buffer");
  if (!bufferInSegment(gv, gv->recvMsg)) {
    errno = EINVAL;
    return queueFailed(gv, "get_full_buffer");
  }
  *buf = gv->base + gv->recvMsg.offset;
  gv->recvHeld = 1;
  gv->readPos = 0;
  releaseSlot(gv, *buf, "get_full_buffer");
  return 1;
}

int put_full_buffer(SHM_GV* gv) {
  if (!queueSend(ownPool(gv)->fullQid, gv->sendMsg)) return queueFailed(gv, "put_full_buffer");
  gv->sendHeld = 0;
  holdSlot(gv, gv->base + gv->sendMsg.offset, "put_full_buffer");
  return 1;
}

int put_empty_buffer(SHM_GV* gv) {
  gv->recvMsg.length = 0;
  if (!queueSend(peerPool(gv)->emptyQid, gv->recvMsg)) return queueFailed(gv, "put_empty_buffer");
  gv->recvHeld = 0;
  gv->readPos = 0;
  holdSlot(gv, gv->base + gv->recvMsg.offset, "put_empty_buffer");
  return 1;
}

BUFFERPOOL* open_buffer_pool(SHM_GV* gv, int server) {
  key_t fullKey = server ? gv->srvFullKey : gv->cliFullKey;
  key_t emptyKey = server ? gv->srvEmptyKey : gv->cliEmptyKey;
  BUFFERPOOL pool{msgget(fullKey, 0), -1};
  if (pool.fullQid < 0) {
    nlsTraceInt(kMsgNoQueue, 1);
    nlsTrace(kMsgErrorText, strerror(errno));
    return nullptr;
  }
  pool.emptyQid = msgget(emptyKey, 0);
  if (pool.emptyQid < 0) {
    nlsTraceInt(kMsgNoQueue, 2);
    nlsTrace(kMsgErrorText, strerror(errno));
    removeQueue(&pool.fullQid);
    return nullptr;
  }
  TRACE(TR_COMM, "open_buffer_pool, %s full msgID %x, empty %d \n", server ? "server" : "client",
        pool.fullQid, pool.emptyQid);
  bool ok = true;
  if (gv->protocol == SHM_PROTOCOL_CLIENT_OWNED) {
    // Announce two of our buffers as empty on this pool's empty queue.
    for (uint32_t i = 0; ok && i < 2; ++i) {
      void* entry = nullptr;
      uint32_t offset = 0;
      ok = gv->freeBuffers && gHooks.queueGet && gHooks.queueGet(gv->freeBuffers, &entry) == 0 &&
           offsetOf(gv, static_cast<unsigned char*>(entry), gv->bufSize, &offset);
      if (!ok) break;
      TRACE(TR_COMM, "open_buffer_pool, msgsnd queue id %d, bufShmOffset %x\n", pool.emptyQid,
            offset);
      ok = queueSend(pool.emptyQid, ShmMsgBody{i, offset, gv->bufSize, 0});
      if (ok) {
        holdSlot(gv, static_cast<unsigned char*>(entry), "open_buffer_pool");
      } else if (gHooks.queuePush) {
        gHooks.queuePush(gv->freeBuffers, entry);
      }
    }
  }
  BUFFERPOOL* p = ok ? static_cast<BUFFERPOOL*>(dsMalloc(sizeof(BUFFERPOOL))) : nullptr;
  if (!p) {
    removeQueue(&pool.fullQid);
    removeQueue(&pool.emptyQid);
    return nullptr;
  }
  *p = pool;
  return p;
}

void Return_empty_buffers(Comm_p* comm) {
  SHM_GV* gv = comm ? comm->shmGV : nullptr;
  if (!gv || gv->protocol != SHM_PROTOCOL_CLIENT_OWNED || !gv->freeBuffers || !gHooks.queuePush)
    return;
  for (int i = 0; i < SHM_HELD_SLOTS; ++i) {
    if (!gv->held[i]) continue;
    TRACE(TR_COMM, "Return_empty_buffers, returning BUFFER %p in index %d\n",
          static_cast<void*>(gv->held[i]), i);
    gHooks.queuePush(gv->freeBuffers, gv->held[i]);
    gv->held[i] = nullptr;
  }
}

namespace {

const char* errnoName(int e, char* buf, size_t size) {
  switch (e) {
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EEXIST: return "EEXIST";
    case EINVAL: return "EINVAL";
    case EIDRM: return "EIDRM";
    default: snprintf(buf, size, "%d", e); return buf;
  }
}

}  // namespace

void* pkShmMalloc(unsigned size, int* id) {
  const int flags = IPC_CREAT | IPC_EXCL | 0600;
  int shmId = shmget(IPC_PRIVATE, size, flags);
  if (shmId < 0) {
    int e = errno;
    char num[16];
    TRLOG(TR_COMM, "Error allocating Shared Memory block: errno(%s), reason(%s), shmflg(%o)\n",
          errnoName(e, num, sizeof num), strerror(e), flags);
    if (id) *id = 0;
    return nullptr;
  }
  // The real user owns the segment, so that a client running set-uid gives
  // the server the same owner as the user who started it.
  shmid_ds ds{};
  if (shmctl(shmId, IPC_STAT, &ds) == 0 && ds.shm_perm.uid != getuid()) {
    ds.shm_perm.uid = getuid();
    shmctl(shmId, IPC_SET, &ds);
  }
  void* addr = shmat(shmId, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    TRLOG(TR_COMM, "Unable to attach shared memory block, errno = %d.\n", errno);
    shmctl(shmId, IPC_RMID, nullptr);
    if (id) *id = 0;
    return nullptr;
  }
  if (id) *id = shmId;
  if (TR_COMM || TR_GENERAL) TRACE(1, "Value of shrMemP (sys-client): %p\n", addr);
  return addr;
}

void pkReleaseShrMem(int id, void* address) {
  if (id == -1) return;
  if (address) shmdt(address);
  shmctl(id, IPC_RMID, nullptr);
}

void pkDeleteSemaphores(void*) {}
