// The client side of the shared-memory transport: a control exchange with the
// local server over loopback TCP, then fixed-size buffers of one System V
// segment passed both ways through two pairs of message queues; and the
// primitives that make and remove a private segment. Called by the
// shared-memory communication method. Writes and flushes take the endpoint's
// MutexDesc (nested); reads are the endpoint's single receiving thread's.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"

struct fifoObject;

// One buffer's size, sent to the server in the exchange.
constexpr unsigned SHM_BUFFER_SIZE = 1048576;
// Buffers that the communication layer makes for a client-owned segment.
constexpr int SHM_POOL_BUFFERS = 8;
// Slots for buffers this side has handed over and not yet got back.
constexpr int SHM_HELD_SLOTS = 4;

// Control exchange on the TCP connection to 127.0.0.1 (words: 4 bytes, host
// order; the peer is on this machine):
//
// | step | direction        | content                                          |
// |------|------------------|--------------------------------------------------|
// |  1   | server to client | status word; not 0: close and connect again      |
// |  2   | client to server | the 3 bytes 0x74 0xCA 0xFE (negotiation request) |
// |  3   | server to client | capability word (SHM_CAP_*)                      |
// |  4   | client to server | chosen protocol: 4, 2 or 1                       |
// |  5   | client to server | protocols 2 and 4: the effective user id         |
// |  6   | client to server | protocol 4: the client segment's identifier      |
// |  7   | server to client | protocol 4: a user id; not 0: the segment's owner|
// |  8   | client to server | the buffer size, SHM_BUFFER_SIZE                 |
// |  9   | server to client | status word (not 0: failure)                     |
// | 10   | server to client | unless protocol 4: the server segment's id       |
// | 11   | server to client | keys: server full, server empty, client full,    |
// |      |                  | client empty                                     |
// | 12   | client to server | final status: 0 ready, 1 failed                  |
//
// A server that closes instead of answering step 3 is connected again, and
// the exchange goes from step 1 straight to step 8 (protocol 0). At close the
// server sends one word, which the client echoes.
constexpr unsigned char SHM_NEGOTIATE_REQUEST[3] = {0x74, 0xCA, 0xFE};
constexpr uint32_t SHM_CAP_PROTOCOL2 = 2;     // protocol 2 offered
constexpr uint32_t SHM_CAP_CLIENT_OWNED = 4;  // a client-owned segment accepted
constexpr int SHM_PROTOCOL_NONE = 0;
constexpr int SHM_PROTOCOL_1 = 1;
constexpr int SHM_PROTOCOL_2 = 2;
constexpr int SHM_PROTOCOL_CLIENT_OWNED = 4;

// The body of a queue message (type SHM_MSG_TYPE), words in host order:
//
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// |   0    |  4   | buffer index (0 or 1 as announced at open, else copied)|
// |   4    |  4   | offset of the buffer from the segment's start          |
// |   8    |  4   | buffer size                                            |
// |  12    |  4   | data bytes in the buffer (0 for an empty buffer)       |
struct ShmMsgBody {
  uint32_t index;
  uint32_t offset;
  uint32_t size;
  uint32_t length;
};
static_assert(sizeof(ShmMsgBody) == 16);
constexpr long SHM_MSG_TYPE = 1;

// A full queue and an empty queue.
struct BUFFERPOOL {
  int fullQid;
  int emptyQid;
};

// One endpoint's transport record, made by psShmOpen.
struct SHM_GV {
  int failed;           // a queue operation failed: every later one fails at once
  unsigned writePos;    // bytes in the held send buffer
  unsigned readPos;     // bytes of the held receive buffer already read
  int sendHeld;         // sendMsg names a buffer this side fills
  int recvHeld;         // recvMsg names a buffer this side reads
  unsigned char* base;  // the shared segment's address
  ShmMsgBody sendMsg;   // the buffer being filled
  ShmMsgBody recvMsg;   // the buffer being read
  key_t srvFullKey;     // the four keys the server sent
  key_t srvEmptyKey;
  key_t cliFullKey;
  key_t cliEmptyKey;
  BUFFERPOOL* serverPool;               // server's full buffers in, consumed ones back
  BUFFERPOOL* clientPool;               // empty buffers in, filled ones out
  int role;                             // 0 on the client; 1 swaps the pools
  unsigned bufSize;                     // SHM_BUFFER_SIZE
  int protocol;                         // SHM_PROTOCOL_*
  int* clientOwnedInUse;                // the process-wide flag: client-owned buffers in use
  fifoObject* freeBuffers;              // the endpoint's free buffers in that mode
  unsigned char* held[SHM_HELD_SLOTS];  // handed to the server, not yet back; 0 when free
  size_t segSize;  // the attached segment's size: every buffer must lie inside it
};

// What this layer needs of the communication layer and of the bounded
// queue, installed by the communication method (tests install their own).
struct psShmCommHooks {
  // The shared-memory port and the process-wide client-owned flag of the
  // endpoint's settings: 0, or a code.
  int (*getSettings)(Comm_p* comm, unsigned short* port, int** clientOwnedInUse);
  // Gives the endpoint its free-buffer queue of count (+ extra) buffers; for a
  // client-owned segment also its identifier and address. 0 or a code.
  int (*allocateBufferPool)(Comm_p* comm, int count);
  // The free-buffer queue: put an entry at the head; take the next one.
  int (*queuePush)(fifoObject* q, void* entry);
  int (*queueGet)(fifoObject* q, void** entry);
};
// Copies the hooks; null removes them. Without them the endpoint cannot be
// opened (-450), and no segment or extra buffers are made.
void psShmSetCommHooks(const psShmCommHooks* hooks);

// Endpoint operations. Open: 0 or 102, -450, -451, -452, or a code of the
// buffer pool's making. Write, flush: 0 or -1. Read: the bytes read or -1,
// after pending output was flushed. Recv: 0 with the next full buffer itself
// in *buf, or -1. Close: always 0; leaves no queue of this exchange behind
// when the server does not answer.
int psShmOpen(Comm_p* comm);
int psShmWrite(Comm_p* comm, unsigned char* data, unsigned length);
int psShmFlush(Comm_p* comm);
int psShmRead(Comm_p* comm, unsigned char* buf, unsigned length);
int psShmRecv(Comm_p* comm, unsigned char** buf);
int psShmClose(Comm_p* comm);

// Buffer functions: 0 or -1 (shm_recv: the count); the queue helpers 1 or 0.
int shm_send(SHM_GV* gv, unsigned char* data, unsigned length);
int shm_flush(SHM_GV* gv);
int shm_recv(SHM_GV* gv, unsigned char* buf, unsigned length);
int shm_recv_buff(SHM_GV* gv, unsigned char** buf);
int get_empty_buffer(SHM_GV* gv, unsigned char** buf);
int get_full_buffer(SHM_GV* gv, unsigned char** buf);
int put_full_buffer(SHM_GV* gv);
int put_empty_buffer(SHM_GV* gv);
// server 1: the server pool (server keys), 0: the client pool. Null on failure.
BUFFERPOOL* open_buffer_pool(SHM_GV* gv, int server);
void Return_empty_buffers(Comm_p* comm);

// A private segment of size bytes, mode 0600, owned by the real user,
// attached; its identifier in *id (0 on failure). Null on failure.
void* pkShmMalloc(unsigned size, int* id);
// Unless id is -1: detaches address and removes the segment.
void pkReleaseShrMem(int id, void* address);
void pkDeleteSemaphores(void* unused);
