// The communication endpoint record as the platform layer sees it: the
// leading named-pipe fields, the two sockets with their in-use flags and the
// socket function table, and the shared-memory method's fields (its lock,
// connection, transport record and buffers). The communication methods own
// and fill the rest of the endpoint; this layer touches only what is declared
// here. No lock: one thread uses an endpoint at a time.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstddef>

#include "common/unxsvc/psnpipe.h"

struct Comm_p;
struct MutexDesc;
struct SHM_GV;
struct fifoObject;
struct sockaddr_in;
struct sockaddr_in6;

// The socket function table. Callers index it by position, so the slots stand
// in this fixed order and a new one goes at the end; the static_asserts in
// pssock.cpp pin the first and last positions.
struct SocketFunctions {
  int loaded;       // 1 once psLoadSocketFunctions filled the table
  int nonBlocking;  // set by the communication layer once psTcpSetNonBlocking worked
  int (*accept)(int, sockaddr*, socklen_t*);
  int (*bind)(int, const sockaddr*, socklen_t);
  int (*close)(int);
  int (*connect)(int, const sockaddr*, socklen_t);
  unsigned short (*hostToNetShort)(unsigned short);
  int (*listen)(int, int);
  ssize_t (*recv)(int, void*, size_t, int);
  ssize_t (*send)(int, const void*, size_t, int);
  int (*setsockopt)(int, int, int, const void*, socklen_t);
  int (*getsockopt)(int, int, int, void*, socklen_t*);
  int (*socket)(int, int, int);
  int (*getpeername)(int, sockaddr*, socklen_t*);
  int (*getsockname)(int, sockaddr*, socklen_t*);
  int (*ioctl)(int, unsigned long, ...);
  int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
  int (*tcpAccept)(Comm_p*, Comm_p*, sockaddr_in*, socklen_t*, sockaddr_in6*, socklen_t*);
  int (*tcpBind)(Comm_p*, sockaddr_in*, socklen_t, sockaddr_storage*, socklen_t);
  int (*tcpClosesocket)(Comm_p*);
  int (*tcpConnect)(Comm_p*, sockaddr_in*, socklen_t, sockaddr_in6*, socklen_t);
  int (*tcpListen)(Comm_p*, int);
  int (*tcpGethostbyname)(Comm_p*, char*, int*);
  int (*tcpGetpeername)(Comm_p*, sockaddr*, socklen_t*, sockaddr_storage*);
  int (*tcpGetsockname)(Comm_p*, sockaddr_in*, socklen_t*, sockaddr_storage*);
  int (*tcpIoctl)(Comm_p*, unsigned long, void*);
  ssize_t (*tcpRecv)(Comm_p*, void*, size_t, int);
  int (*tcpSelect)(Comm_p*, int, fd_set*, fd_set*, fd_set*, timeval*);
  ssize_t (*tcpSend)(Comm_p*, const void*, size_t, int);
  int (*tcpSetsockopt)(Comm_p*, int, int, const void*, socklen_t);
  int (*tcpGetsockopt)(Comm_p*, int, int, void*, socklen_t*);
  int (*tcpSocket)(Comm_p*, int, int, int);
  int (*inetPton)(int, const char*, void*);
  const char* (*inetNtop)(int, const void*, char*, socklen_t);
  int (*getAddrInfo)(const char*, const char*, const addrinfo*, addrinfo**);
  int (*getNameInfo)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  addrinfo* addrInfoList;  // the IPv6 open or listen's lookup result, kept by the method
  int (*tcpSetSockOptV6ONLY)(Comm_p*);
  in_addr_t (*inetAddr)(const char*);
  char* (*inetNtoa)(in_addr);
  hostent* (*gethostbyname)(const char*);
};

// The TCP method's get-value operation: non-zero when the value came back in
// the buffer.
constexpr int COMM_VALUE_HOST_ADDRESS = 4;   // dotted IPv4 address of the host named in the buffer
constexpr int COMM_VALUE_LOCAL_ADDRESS = 5;  // the connection's local address text
typedef int (*CommGetValue_t)(Comm_p*, int valueId, char* buffer);

// A communication method's functions as an endpoint holds them after a load,
// in this fixed order (the first and write-async entries stay null). A null
// entry is a function the method does not have.
struct commMethodTable_t {
  void* reserved;
  int (*init)(int method);  // the process-wide start hook
  int (*open)(Comm_p*);
  int (*read)(Comm_p*, unsigned char* buf, unsigned length);
  int (*readAvailable)(Comm_p*, unsigned char* buf, unsigned length, int* available);
  int (*recvBuff)(Comm_p*, unsigned char** buf);
  unsigned char* (*getBuff)(Comm_p*);
  void (*retBuff)(Comm_p*, unsigned char* buf);
  int (*write)(Comm_p*, unsigned char* buf, unsigned length);
  int (*writeAsync)(Comm_p*, unsigned char* buf, unsigned length);
  int (*flush)(Comm_p*, unsigned char* buf, unsigned length);
  int (*close)(Comm_p*);
  void (*abort)(Comm_p*);
  int (*end)(int method);  // the process-wide end hook
  int (*initInbound)(Comm_p*, int);
  int (*acceptInbound)(Comm_p* listener, Comm_p** accepted, int, unsigned, int);
  int (*terminateInbound)(Comm_p*);
  int (*getValue)(Comm_p*, int valueId, char* out);
  void (*loadOptions)(Comm_p*, void* settings);
  int (*setOption)(Comm_p*, int id, void* value);
  int (*getOption)(Comm_p*, int id, void* value);
  int (*lastError)(Comm_p*);
};

// The generic operations every endpoint offers, in this fixed order; each
// forwards to the method-table entry of the same role (common/com/commobj.h).
struct commFunc_t {
  int (*commLoad)(Comm_p*, int method);
  int (*commInit)(int method);
  int (*commOpen)(Comm_p*);
  int (*commRead)(Comm_p*, unsigned char* buf, unsigned length);
  int (*commReadAvailable)(Comm_p*, unsigned char* buf, unsigned length, int* available);
  int (*commRecvBuff)(Comm_p*, unsigned char** buf);
  unsigned char* (*commGetBuff)(Comm_p*);
  void (*commRetBuff)(Comm_p*, unsigned char* buf);
  int (*commWrite)(Comm_p*, unsigned char* buf, unsigned length);
  int (*commWriteAsync)(Comm_p*, unsigned char* buf, unsigned length);
  int (*commFlush)(Comm_p*, unsigned char* buf, unsigned length);
  int (*commClose)(Comm_p*);
  void (*commAbort)(Comm_p*);
  int (*commTerminate)(int method);
  int (*commInitInbound)(Comm_p*, int);
  int (*commAcceptInbound)(Comm_p* listener, Comm_p** accepted, int, unsigned, int);
  int (*commTerminateInbound)(Comm_p*);
  int (*commGetValue)(Comm_p*, int valueId, char* out);
  void (*commLoadCommOptions)(Comm_p*, void* settings);
  int (*commSetCommOption)(Comm_p*, int id, void* value);
  int (*commGetCommOption)(Comm_p*, int id, void* value);
  int (*commGetLastError)(Comm_p*);
};

constexpr unsigned COMM_PRIV_SIZE = 1024;  // the method-private area
constexpr unsigned COMM_INFO_SIZE = 260;   // the info block (sizeofCommInfo)

struct Comm_p {
  NpSessInfo np;            // first, so the pipe calls take the endpoint itself
  int sockV4 = -1;          // -1 when not open
  int sockV6 = -1;          // -1 when not open
  unsigned char useV4 = 0;  // the wrappers pick the socket by these flags;
  unsigned char useV6 = 0;  // a listener may have both
  unsigned char shutDown = 0;
  int lastErrno = 0;  // written by psGetTcpErrno and psTcpConnect
  SocketFunctions sockFns{};
  CommGetValue_t getValue = nullptr;
  // The shared-memory method's fields (common/unxsvc/psshm.h).
  MutexDesc* shmMutex = nullptr;         // serialises writes and flushes
  int shmSocket = -1;                    // the control connection; -1 when closed
  SHM_GV* shmGV = nullptr;               // the transport record while open
  unsigned char shmClientOwned = 0;      // asks for a client-owned segment
  int shmId = -1;                        // that segment's identifier; -1 when none
  unsigned char* shmAddr = nullptr;      // and its address
  int shmExtraBuffers = 0;               // extra buffers asked for
  fifoObject* shmFreeBuffers = nullptr;  // the free-buffer queue
  unsigned char shmSkipClose = 0;        // close without the close exchange
  // The method-independent part. The buffer pool uses shmClientOwned as its
  // shared-memory flag, shmId and shmAddr for its segment and shmFreeBuffers
  // as its free-buffer queue; lastErrno is the last error number.
  alignas(8) unsigned char methodPriv[COMM_PRIV_SIZE] = {};  // the loaded method's own
  commFunc_t commFunc{};
  commMethodTable_t methods{};
  alignas(8) unsigned char info[COMM_INFO_SIZE] = {};  // the method's settings
  int method = 0;
  int sslRequest = 0;
  int largeBuffers = 0;                  // received verbs may be 1 MiB long
  int keepPool = 0;                      // deallocateBufferPool releases nothing while set
  int closing = 0;                       // the final SignOff is being sent
  unsigned char poolCount = 0;           // buffers of the pool
  unsigned char** lentHolder = nullptr;  // the owner's lent buffer, freed with a heap pool
  unsigned char broken = 0;              // the owner's connection-broken flag before a close
  int memPool = -1;                      // the memory pool the endpoint lives in
};

// The TCP method's process-wide record; this layer stores only its private
// block's address in it.
struct tcpGlobalData_t {
  void* privData = nullptr;
};
