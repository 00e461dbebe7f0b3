// The socket layer under the TCP/IP communication method: fills an endpoint's
// socket function table, and wraps the socket calls so that each picks the
// endpoint's IPv4 or IPv6 socket, clears errno first and traces. Results and
// errno are the system's own; callers read the error by psGetTcpErrno. No lock.
#pragma once

#include <sys/socket.h>

#include "common/unx/clitype.h"
#include "common/unxsvc/pscomm.h"

// The operation a readiness poll waits for.
enum sessFeedbackState_t : int {
  sessSending = 1,
  sessReceiving = 2,
};

// The first call in the process zeroes the private block and stores its
// address in the method's global record; every call returns 0.
int psTcpInit(tcpGlobalData_t* global, int commMethod);
int psTcpEnd(tcpGlobalData_t* global);
int psLoadSocketFunctions(Comm_p* comm);
int psTcpGetLastError(Comm_p* comm);
// The thread's errno, stored as the endpoint's last error.
int psGetTcpErrno(Comm_p* comm);
// FIONBIO on the IPv6 socket, else on the IPv4 one; 0 with neither flag.
int psTcpSetNonBlocking(Comm_p* comm);
// 1 when the endpoint's socket is ready for op within seconds and ms (the
// part below a second) or, with forever set, however long it takes; else 0.
int psIsSocketReady(Comm_p* comm, sessFeedbackState_t op, int seconds, int ms, int forever);
// Waits up to ms milliseconds (-1: without end) until one of the sockets
// fds[0, count) has something to read or was hung up; ready[i] is set to 1
// for those, else 0. An interrupted wait returns 0 at once, as one whose time
// ran out. The count ready, or -1 when the wait fails.
int psWaitReadable(const int* fds, int count, int ms, unsigned char* ready);
// Raises the process's soft limit on open descriptors to its hard limit
// (once in the process; a refusal leaves it as it is) and returns the soft
// limit then in force.
long psRaiseDescriptorLimit();
// 1 when forced, else 1 exactly for the client types 2 and 3.
int psUseNonBlockingSockets(int forced);
// Where psUseNonBlockingSockets reads the client type recorded in the
// options; the options layer installs it. Without it the type is unknown.
typedef int (*psClientTypeQuery_t)(cliType_t* type);
void psSetClientTypeQuery(psClientTypeQuery_t query);

// A program that ends on an interrupt says how to tell that one waits to be
// taken: a receive that a signal breaks off then gives up with -58 instead
// of going on, so that a silent peer cannot hold the interrupt back. Without
// a check (the default) every receive goes on.
typedef int (*psCommInterruptCheck_t)();
void psSetCommInterruptCheck(psCommInterruptCheck_t check);
// 1 when the program's check says an interrupt waits; 0 without a check.
int psCommInterruptPending();

// The wrappers over both sockets (bind, close, set and get option) act on
// the IPv6 socket first and give the last call's result; with neither flag
// they call nothing and give -1 with EBADF.
int psTcpAccept(Comm_p* listener, Comm_p* unused, sockaddr_in* addr4, socklen_t* len4,
                sockaddr_in6* addr6, socklen_t* len6);
int psTcpBind(Comm_p* comm, sockaddr_in* addr4, socklen_t len4, sockaddr_storage* addr6,
              socklen_t len6);
int psTcpClosesocket(Comm_p* comm);
int psTcpConnect(Comm_p* comm, sockaddr_in* addr4, socklen_t len4, sockaddr_in6* addr6,
                 socklen_t len6);
int psTcpListen(Comm_p* comm, int backlog);
// Resolves host and copies the first IPv4 address of the answer (network
// order) into *addr; 0, or -1 when the name cannot be resolved or memory runs
// out. The endpoint is not used.
int psTcpGethostbyname(Comm_p* comm, char* host, int* addr);
int psTcpGetpeername(Comm_p* comm, sockaddr* addr4, socklen_t* len, sockaddr_storage* addr6);
int psTcpGetsockname(Comm_p* comm, sockaddr_in* addr4, socklen_t* len, sockaddr_storage* addr6);
int psTcpIoctl(Comm_p* comm, unsigned long request, void* arg);
ssize_t psTcpRecv(Comm_p* comm, void* buf, size_t len, int flags);
int psTcpSelect(Comm_p* comm, int count, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout);
ssize_t psTcpSend(Comm_p* comm, const void* buf, size_t len, int flags);
int psTcpSetsockopt(Comm_p* comm, int level, int name, const void* value, socklen_t len);
int psTcpGetsockopt(Comm_p* comm, int level, int name, void* value, socklen_t* len);
int psTcpSocket(Comm_p* comm, int domain, int type, int protocol);
// Makes the IPv6 socket accept IPv6 only, so that an IPv4 listener can take
// the same port: the setsockopt result; 0 without an IPv6 socket.
int psTcpSetSockOptV6ONLY(Comm_p* comm);
unsigned short pshtons(unsigned short value);
void psTcpShutDown(Comm_p* comm);
// The window size allowed for a request within [minimum, maximum].
void psGetAllowedTcpWindowSize(int requested, int minimum, int maximum, int* allowed);
// The dotted address of the host named in buf, or with buf empty the
// connection's local address, back in buf: 0, or -1 when not had.
int psTcpGetIpString(Comm_p* comm, char* buf);
// 1 when the numeric address text peer (IPv4 dotted, IPv6, or an IPv4
// address mapped into IPv6) is one of the addresses host resolves to; 0
// when it is not, or when either cannot be read.
int psTcpIsAddressOfHost(const char* host, const char* peer);
// The host name of the numeric address addr (IPv4 or IPv6) into name, which
// has room for NI_MAXHOST (1025) bytes: 0; -1 with name untouched when addr
// is no numeric address, the resolver knows no name for it, or gives no
// answer within a few seconds.
int psTcpGetnameforIP(const char* addr, char* name);
