// Comm_p, one connection endpoint: its life in its owner's memory pool, the
// generic operations that forward to the loaded method, the process-wide init
// and end hooks of each method (run under comm_mutex, which also serialises
// every commOpen), and the pool of large buffers some methods lend.
#pragma once

#include <sys/uio.h>

#include "common/unxsvc/pscomm.h"

// A pool buffer holds one verb of up to 1 MiB and its 8 bytes of slack, as
// the session buffer does.
constexpr unsigned COMM_BUFFER_SIZE = 1048584;
// The end mark of the in-process method on a free-buffer queue; never a buffer.
#define DEATHTOKEN (reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(0xDEADBEEFu)))

constexpr int COMM_METHOD_COUNT = 7;  // method numbers 0 to 6
enum commGlobalFuncType_t : int { commGlobalInit = 0, commGlobalTerminate_ = 1 };
using commGlobalFunc_t = int (*)(int method);

// Endpoint life. A new endpoint comes from memPool, zero-filled with its
// generic operations in place; null when the pool has no room.
Comm_p* commNewCommMethod(int memPool);
void commNewCommLoad(Comm_p* comm);
// 0; the endpoint goes with its owner's memory pool.
int commDestroyCommMethod(Comm_p* comm);
// The connection of source into target: the method's private area, the info
// block, the sockets and their functions (not the method number).
void commCopyComm(const Comm_p* source, Comm_p* target);
unsigned char* commGetCommInfo(Comm_p* comm);
int sizeofCommInfo();

// Process-wide hooks. Install stores the function only into an empty entry
// (1), else 0; call runs a set entry with the method number (its result, else
// 0). commInit and commTerminate hold comm_mutex around the call.
void commInitGlobalFuncTable();
int commInstallGlobalFunc(int method, commGlobalFuncType_t type, commGlobalFunc_t func);
int commCallGlobalFunc(int method, commGlobalFuncType_t type);
int commInit(int method);
int commTerminate(int method);
void commGlobalTerminate();
void commMutexInit();
void commMutexDestroy();
// comm_mutex itself, for commLoad, which installs and runs a method's init
// under one hold of it.
struct MutexDesc* commGetMutex();

// The generic operations. Each forwards to the method-table entry of its
// role; a null entry answers 0 (the option functions 1) without a call.
int commOpen(Comm_p* comm);
int commRead(Comm_p* comm, unsigned char* buf, unsigned length);
int commReadAvailable(Comm_p* comm, unsigned char* buf, unsigned length, int* available);
int commRecvBuff(Comm_p* comm, unsigned char** buf);
// The next length bytes where the endpoint already holds them
// (TcpReadInPlace): 1 with *at; 0, with nothing taken, for every other
// method and whenever they cannot be had that way; -1, with nothing taken,
// when the endpoint's stall bound passed before they came.
int commReadInPlace(Comm_p* comm, unsigned length, int take, unsigned char** at);
unsigned char* commGetBuff(Comm_p* comm);
void commRetBuff(Comm_p* comm, unsigned char* buf);
int commWrite(Comm_p* comm, unsigned char* buf, unsigned length);
int commWriteAsync(Comm_p* comm, unsigned char* buf, unsigned length);
// Whether the method writes several pieces as one run (TCP/IP), and that
// write: as successive commWrite calls of each piece would, in fewer sends.
// Other methods take each verb in a buffer of its own: they answer false,
// and commWriteParts writes nothing and answers 109.
bool commWritesParts(const Comm_p* comm);
int commWriteParts(Comm_p* comm, const struct iovec* parts, int count);
int commFlush(Comm_p* comm, unsigned char* buf, unsigned length);
int commClose(Comm_p* comm);
void commAbort(Comm_p* comm);
int commInitInbound(Comm_p* comm, int arg);
int commAcceptInbound(Comm_p* listener, Comm_p** accepted, int a, unsigned b, int c);
int commTerminateInbound(Comm_p* comm);
int commGetValue(Comm_p* comm, int valueId, char* out);
void commLoadCommOptions(Comm_p* comm, void* settings);
int commSetCommOption(Comm_p* comm, int id, void* value);
int commGetCommOption(Comm_p* comm, int id, void* value);
int commGetLastError(Comm_p* comm);

// The buffer pool: (poolCount + extra) buffers of COMM_BUFFER_SIZE, heap
// blocks or slices of one shared-memory segment (shmClientOwned). 0 or 102.
// A reopened endpoint keeps its queue and only drops end marks from it.
int allocateBufferPool(Comm_p* comm, int extra);
void deallocateBufferPool(Comm_p* comm);
// The next free buffer; null when none or the next entry is the end mark.
unsigned char* comGetBuff(Comm_p* comm);
void comRetBuff(Comm_p* comm, unsigned char* buf);
