// DFccSession: the server end of a connection the virtual server accepted:
// its state machine, its nested lock and the buffer traffic over the accepted
// Comm_p. Built and used by one session thread, except that the LAN-free
// proxy sends on a session from one thread while a listen thread receives on
// it: every state event, data operations' included, runs under the session's
// mutex, and the broken flag and the state are atomic.
#pragma once

#include <atomic>

#include "common/com/session.h"

class DFccBuffer;
struct Comm_p;
struct MutexDesc;
struct fifoObject;

// The events of the state table (sessInit .. sessAbort, and sign-on inside sessOpen).
enum dfccSessEvent_t : int {
  DFCC_EV_INIT = 0,
  DFCC_EV_OPEN = 1,
  DFCC_EV_SIGNON = 2,
  DFCC_EV_DATA = 3,
  DFCC_EV_CLOSE = 4,
  DFCC_EV_TERM = 5,
  DFCC_EV_ABORT = 6,
};
constexpr int DFCC_EVENT_COUNT = 7;

class DFccSession {
 public:
  // comm is the accepted (or to-be-opened) endpoint; the session never frees
  // it. size is not used.
  DFccSession(Comm_p* comm, unsigned size);
  DFccSession(const DFccSession&) = delete;
  DFccSession& operator=(const DFccSession&) = delete;
  virtual ~DFccSession();

  // 0, or 136 on a transition error (the state becomes sTRANSERR).
  virtual int sessInit();
  virtual int sessTerm();
  // Opens the connection and passes through sOpened to sSignedOn: 0, 136, or
  // commOpen's code (state unchanged, session broken).
  virtual int sessOpen();
  // From sOpened or sSignedOn flushes and closes the connection; the close's
  // code. 0 from sUninit or sInit without touching the connection.
  virtual int sessClose();
  // Writes buf. With an in-process link a written buffer belongs to the
  // peer; without one it goes back to the free-buffer queue. -1 when broken.
  virtual int sessSend(unsigned char* buf, unsigned length);
  // Reads exactly length bytes into buf; -1 when broken.
  virtual int sessRecv(unsigned char* buf, unsigned length);
  // Gives back the current receive buffer, then receives the next whole
  // buffer into *buf (it becomes the current receive buffer); -1 when broken.
  virtual int sessGetData(unsigned char** buf);
  virtual int sessFlush();
  // Marks the session broken and aborts the connection: 0, or 136.
  virtual int sessAbort();
  // sOpened without a transition check (the connection is already open): 0.
  virtual int sessSetOpenState();
  virtual DFccBuffer* getSessionBufferObject();
  // A free verb buffer from the shared queue (waiting as the queue does);
  // null when the queue fails or yields its end mark.
  virtual unsigned char* getSessionBuffer();
  // Forgets buf if it is the current receive buffer; a non-null buf goes
  // back to the queue unless returnStop is set.
  virtual void returnSessionBuffer(unsigned char* buf);
  // Forgets buf if it is the current receive buffer, without giving it back.
  virtual void clearCurRecvBufferP(unsigned char* buf);

  int sessIsSignedOn();  // 1 in sSignedOn
  void PrintTransition(const char* op, sessStateType from, sessStateType to, int log);

  sessStateType state() const { return sessState; }
  int isBroken() const { return broken; }
  unsigned char* currentRecvBuffer() const { return recvBufferNow(); }
  int hasInProcessLink() const { return inProcLink; }
  Comm_p* connection() const { return comm; }
  // A session whose connection has no in-process link takes its verb
  // buffers from this queue (another session's shared pool) and gives sent
  // buffers back to it.
  // While on, buffers handed back are dropped: set when the pool may go
  // before a thread that still holds one of its buffers.
  void setReturnStop(int on) { returnStop = on; }
  void adoptFreeBufferQueue(fifoObject* queue, int poolShmId, unsigned char* poolShmAddr);
  // Lets peer (an outbound session of the same process) take its buffers
  // from this session's queue and record its receive buffer in this
  // session's cell, and gives peer's connection the same queue, so that a
  // verb buffer moves between the sessions without a copy.
  void shareBuffersWith(DFccSession* peer);

 protected:
  // Looks up event ev: 0 with the new state in place, or 136 after the
  // operation's message (op names it) and the move to sTRANSERR.
  int transition(dfccSessEvent_t ev, const char* op);

  int inProcLink = 0;  // 1: whole verbs arrive as pool buffers; sent buffers pass to the peer
  fifoObject* freeBufQueue = nullptr;  // the link's pool of free verb buffers
  int shmId = 0;                       // 0: the pool lies in ordinary process memory
  unsigned char* shmAddr = nullptr;
  unsigned char** curRecvBufferP = nullptr;  // registered with the connection, which records there
  std::atomic<int> broken{0};  // data operations return -1 at once while set
  int returnStop = 0;                        // buffers handed back are dropped instead of queued
  Comm_p* comm = nullptr;
  DFccBuffer* bufferHolder = nullptr;  // owns no memory; data points at the verb in hand
  std::atomic<sessStateType> sessState{sUninit};
  MutexDesc* mutex = nullptr;              // nested
  unsigned char* curRecvBuffer = nullptr;  // received and not yet given back or sent
  // The current receive buffer is set by the receiving thread and compared
  // and cleared by a sending one (the LAN-free proxy's listen threads), so it
  // is read and changed atomically.
  unsigned char* recvBufferNow() const { return __atomic_load_n(&curRecvBuffer, __ATOMIC_ACQUIRE); }
  void setRecvBuffer(unsigned char* b) { __atomic_store_n(&curRecvBuffer, b, __ATOMIC_RELEASE); }
  void dropRecvBuffer(unsigned char* b) {
    unsigned char* expected = b;
    __atomic_compare_exchange_n(&curRecvBuffer, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
  }
  int ctorFailed = 0;  // 1 when the buffer holder or the mutex could not be made

 public:
  int constructionFailed() const { return ctorFailed; }
};
