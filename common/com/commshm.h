// The shared-memory communication method (method 3): the endpoint operations
// over the platform's shared-memory transport, which this unit connects to the
// endpoint's settings and buffer pool. Loaded by commLoad; writes and flushes
// take the endpoint's transport lock inside the platform layer.
#pragma once

#include "common/unxsvc/pscomm.h"

// How many leading bytes of a verb the data traces show.
constexpr unsigned SHM_TRACE_BYTES = 96;

// The method's start and end hooks: the start installs the transport's hooks
// into the communication layer. Both 0.
int ShmInit(int method);
int ShmEnd(int method);
// The transport's open code unchanged: 0, 102, -450, -451, -452.
int ShmOpen(Comm_p* comm);
// 0 once exactly length bytes are in buf; -451 on any transport failure.
int ShmRead(Comm_p* comm, unsigned char* buf, unsigned length);
// The next whole buffer in *buf (also in the owner's lent-buffer holder when
// there is one): 0, or -451.
int ShmRecvBuff(Comm_p* comm, unsigned char** buf);
int ShmWrite(Comm_p* comm, unsigned char* buf, unsigned length);  // 0 or -451
// Sends what waits in the transport; the arguments are not used. 0 or -451.
int ShmFlush(Comm_p* comm, unsigned char* buf, unsigned length);
// The transport's orderly close (or, with the endpoint's broken flag, its
// removal of the queues at once): 0.
int ShmClose(Comm_p* comm);

// The method's entries as commLoad loads them.
const commMethodTable_t& shmMethodEntries();
