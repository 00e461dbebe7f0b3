// The in-process queue method (method 5): named listen points inside the
// process, two one-buffer queues per connection, and verb buffers handed from
// writer to reader without copying.
// Loaded by commLoad; the listen-point list has its own lock, and each
// connection block its mutex (sessOpenCount, abandoned, the close hand-over).
#pragma once

#include <atomic>

#include "common/thrd/condbundle.h"
#include "common/unxsvc/pscomm.h"

struct fifoObject;
struct llNode_t;

// Endpoint states of the in-process method.
constexpr int KVR_STATE_CLOSED = 0;
constexpr int KVR_STATE_BROKEN = 1;  // reads and writes fail
constexpr int KVR_STATE_OPEN = 2;
constexpr int KVR_ROLE_ACCEPTOR = 0;
constexpr int KVR_ROLE_OPENER = 1;

// Each queue of a connection holds one buffer: the default limit lowered by this.
constexpr int KVR_QUEUE_LOWER = 99999;
// Added to both queue limits at close and abort, so that no writer waits any more.
constexpr int KVR_QUEUE_RAISE = 100000;
// Added to a queue's limit for the one insert of a final SignOff.
constexpr int KVR_CLOSING_RAISE = 10;
// Buffers of an opener's pool besides the endpoint's pool count.
constexpr int KVR_POOL_EXTRA = 17;
// How long the first side to close waits for the second.
constexpr int KVR_CLOSE_WAIT_MS = 30000;
constexpr int KVR_CLOSE_SIGNAL_WAIT_MS = 7000;
// How long a listen point's end waits for its acceptor to report.
constexpr int KVR_TERMINATE_WAIT_MS = 1000;

// The block both endpoints of one connection share. The opener makes it; the
// side that closes last frees it, or the side that finds it abandoned.
struct sharedSessInfo {
  MutexDesc* mutex;
  conditionBundle cb;           // posted: the second side has closed
  unsigned short sessOpenCount;  // endpoints attached: 1 after open, 2 after accept
  fifoObject* freeBufQueue;      // the opener's pool
  fifoObject* toOpener;
  fifoObject* toAcceptor;
  int largeBuffers;  // the opener's
  int abandoned;     // the first to close stopped waiting; the last side frees the block
  int shmId;
  unsigned char* shmAddr;
  // One side closed or aborted; set by either side, read by the writers
  // without the block's mutex.
  std::atomic<int> aborted;
};

// One listen point.
struct ListenListItem_o {
  char name[64];        // at most 63 characters
  fifoObject* inbound;  // connection blocks waiting to be accepted
  volatile int isFinished;  // its acceptor has stopped
  conditionBundle cb;       // posted by the acceptor when it stops
  // Under the list lock: accepts inside their wait, and whether the listen
  // point has left the list while one was; the last such accept frees it.
  int acceptsWaiting;
  int orphaned;
};

// The method-private area of an in-process endpoint.
struct kvrPriv_t {
  int role;
  int state;
  MutexDesc* mutex;
  sharedSessInfo* shared;
  llNode_t* listenNode;  // a listening endpoint's listen point
};
static_assert(sizeof(kvrPriv_t) <= COMM_PRIV_SIZE);

// The in-process virtual server, the far end of this method, lies above it:
// the server's unit fills these calls (vsInstallKvrCalls), installed by the
// common start-up and by a test program that starts this method without it.
struct kvrServerCalls_t {
  int (*start)();  // starts the server when none runs: 1 when one runs, 0 when it failed
  void (*stop)();  // stops it; nothing when none runs
};
// Null removes them. Installed before the method's first initialisation.
void kvrSetServerCalls(const kvrServerCalls_t* calls);

// The process-wide hooks. KvrInit makes the listen-point list and starts the
// virtual server: 0, 102 without memory, -72 when no server starts, 126 when
// no server calls are installed. KvrEnd stops the server and deletes the list
// with its listen points; 0.
int KvrInit(int method);
int KvrEnd(int method);

// 0; -72 without the list (126 when that is for want of the server calls);
// 102 without memory; -1 (endpoint closed) when no listen point has the info
// block's name.
int KvrOpen(Comm_p* comm);
// The next buffer from the peer into *buf, which belongs to this side until
// given back: 0; -71 not open; -72 the peer is gone (*buf null).
int KvrRecvBuff(Comm_p* comm, unsigned char** buf);
// Hands buf to the peer (waiting while the peer holds the previous one): the
// insert's result; -71 not open; -72 the peer is gone.
int KvrWrite(Comm_p* comm, unsigned char* buf, unsigned length);
int KvrRead(Comm_p* comm, unsigned char* buf, unsigned length);  // -1: not supported
int KvrReadAvailable(Comm_p* comm, unsigned char* buf, unsigned length, int* available);
int KvrFlush(Comm_p* comm, unsigned char* buf, unsigned length);  // 0
int KvrClose(Comm_p* comm);                                       // 0
void KvrAbort(Comm_p* comm);
int KvrGetLastError(Comm_p* comm);                     // 0
int KvrGetValue(Comm_p* comm, int valueId, char* out);  // 0
// A listen point named by the info block: 0, or -1.
int KvrInitInbound(Comm_p* comm, int arg);
// Attaches *accepted (made by the caller) to the next connection of the
// listen point, waiting for one: 0; 121 when the listen point is ended.
int KvrAcceptInbound(Comm_p* listener, Comm_p** accepted, int, unsigned, int);
// Ends the listen point: a waiting accept returns 121. 0.
int KvrTerminateInbound(Comm_p* comm);

void FreeBuffersOnQueue(fifoObject* queue, fifoObject* poolQueue);
ListenListItem_o* CreateListenItem(const char* name);
int DeleteListenItem(void* item);
// 2 when a sorts before b, 1 after, 0 equal.
int ListenListFindItem(const char* a, const char* b);

// The method table of method 5, as commLoad fills it by default.
const commMethodTable_t& kvrMethodEntries();

