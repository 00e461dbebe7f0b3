// The named-pipe communication functions: an endpoint over the platform's
// FIFO pairs, with its own send buffer and a lock serialising writes and
// flushes. Called directly by the trace-control listener and its requester,
// never loaded by commLoad. Each endpoint is used by one reader at a time.
#pragma once

#include "common/unxsvc/pscomm.h"

constexpr unsigned NP_SEND_BUFFER_SIZE = 8192;
// Extra pool buffers an opening endpoint with a buffer pool makes.
constexpr int NP_POOL_EXTRA_BUFFERS = 8;

// Each endpoint's part of the method-private area.
struct NpMethodData {
  MutexDesc* mutex;        // serialises writes and flushes
  int state;               // NP_STATE_*
  unsigned pending;        // bytes written and not yet flushed
  unsigned char* sendBuf;  // NP_SEND_BUFFER_SIZE bytes; sendBuf[0, fill) waits to go
  unsigned fill;
};
constexpr int NP_STATE_OPEN = 0;
constexpr int NP_STATE_CLOSED = 1;

NpMethodData* npDataOf(Comm_p* comm);

int NpInit(int method);  // psNpInit's result
int NpEnd(int method);   // psNpEnd's result
// The listening side: makes the endpoint's lock and send buffer and creates
// the pipe named by the info block. 0, 102, or -190.
int NpInitInbound(Comm_p* comm, int unused);
// Waits for a writer of the listener's pipe: 0 or -190.
int NpAcceptInbound(Comm_p* comm);
// Closes the listener's descriptor and removes its pipe: 0.
int NpTermInbound(Comm_p* comm);
// The opening side: as NpInitInbound, after making the buffer pool when the
// endpoint has a pool count, then opens the info block's pipe for writing,
// waiting for a reader. 0, 102, a pool code, or -190.
int NpOpen(Comm_p* comm);
// Waits until count bytes can be read: 0, 222, or -190.
int NpPeek(Comm_p* comm, unsigned char* buf, unsigned count, int* available);
// Exactly length bytes, after sending what waits: 0 or -190. A closed
// endpoint gives -190 without touching its old descriptor.
int NpRead(Comm_p* comm, unsigned char* buf, unsigned length);
int NpWrite(Comm_p* comm, unsigned char* buf, unsigned length);       // 0 or -190
int NpWriteAsync(Comm_p* comm, unsigned char* buf, unsigned length);  // 0 or -190
// Sends what waits in the send buffer: 0, or -190 (also on a closed endpoint).
int NpFlush(Comm_p* comm);
// Sends what waits, closes the pipe and frees the send buffer: 0.
int NpClose(Comm_p* comm);
