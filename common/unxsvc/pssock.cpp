// The socket layer: the function table, the family-picking wrappers, the
// readiness poll and the window clamp.
#include "common/unxsvc/pssock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/trseam.h"

// Gives the communication layer its TCP calls through a per-endpoint table that holds both the
// plain system functions and wrappers around them. Most wrappers choose the IPv6 or IPv4 socket
// from the endpoint's flags, clear errno, make the call and trace the outcome; bind, close and the
// socket options handle each flagged family in turn. Around the table stand helpers that wait for
// readiness, switch a socket to non-blocking, raise the descriptor limit and compare or look up
// addresses. The process-wide state is the private record set up by psTcpInit and two installable
// callbacks, which count as absent until they are set.
static const char trSrcFile[] = "pssock.cpp";

// Callers index the table by position: the first function and the last
// entries stay where they are.
static_assert(offsetof(SocketFunctions, accept) == 2 * sizeof(int));
// With 8-byte pointers the required distance is 304 bytes. A member added or removed between the
// two entries changes it and stops the build.
static_assert(offsetof(SocketFunctions, gethostbyname) ==
              offsetof(SocketFunctions, accept) + 38 * sizeof(void*));

namespace {

constexpr size_t kHostWorkBuf = 1024;  // the reentrant lookup's work buffer

// Two words of the layer's own, in the method's global record.
struct TcpPrivGlobal {
  long words[2];
};
TcpPrivGlobal tcpPrivGlobalData;
TcpPrivGlobal* tcpPrivGlobalDataP = nullptr;
// Set by the first psTcpInit and not cleared by psTcpEnd, so the record is zeroed and linked into
// a global only once per process.
int tcpInitDone = 0;

// Both callbacks are stored with release and loaded with acquire, so a thread that sees the
// pointer also sees what was written before it was installed.
std::atomic<psClientTypeQuery_t> clientTypeQuery{nullptr};
std::atomic<psCommInterruptCheck_t> commInterruptCheck{nullptr};

const char* family(bool v6) { return v6 ? "IPv6" : "IPv4"; }

// The socket the single-socket wrappers work on.
int chosen(const Comm_p* c) { return c->useV6 ? c->sockV6 : c->sockV4; }

void traceResult(const char* call, int sock, bool v6, long rc) {
  // errno is copied before anything else runs, since tracing may make calls that change it.
  int err = errno;
  if (rc == -1)
    TRACE(TR_COMM, "%s(): socket %d (%s) failed, rc = %ld, errno = %d\n", call, sock, family(v6),
          rc, err);
  else
    TRACE(TR_COMMDETAIL, "%s(): socket %d (%s) rc = %ld\n", call, sock, family(v6), rc);
}

// The poll's time-out in milliseconds; -1 waits without limit.
int pollTimeout(int seconds, int ms, int forever) {
  // Only the part of ms below one second is added: 2 s and 250 ms give 2250, and 2 s and 1500 ms
  // give 2500. Whole seconds belong in the first argument.
  return forever ? -1 : seconds * 1000 + ms % 1000;
}

}  // namespace

int psTcpInit(tcpGlobalData_t* global, int commMethod) {
  TRACE(TR_COMM, "psTcpInit(): Entry, comm method %d\n", commMethod);
  if (!tcpInitDone) {
    memset(&tcpPrivGlobalData, 0, sizeof tcpPrivGlobalData);
    tcpPrivGlobalDataP = &tcpPrivGlobalData;
    // A null global is accepted; the record is then reachable only through tcpPrivGlobalDataP.
    if (global) global->privData = tcpPrivGlobalDataP;
    tcpInitDone = 1;
  }
  TRACE(TR_COMM, "psTcpInit: function pointers loaded!\n");
  return 0;
}

int psTcpEnd(tcpGlobalData_t* global) {
  (void)global;
  tcpPrivGlobalData.words[1] = 0;
  return 0;
}

int psLoadSocketFunctions(Comm_p* comm) {
  SocketFunctions& f = comm->sockFns;
  f.loaded = 1;
  f.accept = accept;
  f.bind = bind;
  f.close = close;
  f.connect = connect;
  // POSIX allows htons to be a macro, so the table takes the address of a real function that wraps
  // it.
  f.hostToNetShort = pshtons;
  f.listen = listen;
  f.recv = recv;
  f.send = send;
  f.setsockopt = setsockopt;
  f.getsockopt = getsockopt;
  f.socket = socket;
  f.getpeername = getpeername;
  f.getsockname = getsockname;
  f.ioctl = ioctl;
  f.select = select;
  f.tcpAccept = psTcpAccept;
  f.tcpBind = psTcpBind;
  f.tcpClosesocket = psTcpClosesocket;
  f.tcpConnect = psTcpConnect;
  f.tcpListen = psTcpListen;
  f.tcpGethostbyname = psTcpGethostbyname;
  f.tcpGetpeername = psTcpGetpeername;
  f.tcpGetsockname = psTcpGetsockname;
  f.tcpIoctl = psTcpIoctl;
  f.tcpRecv = psTcpRecv;
  f.tcpSelect = psTcpSelect;
  f.tcpSend = psTcpSend;
  f.tcpSetsockopt = psTcpSetsockopt;
  f.tcpGetsockopt = psTcpGetsockopt;
  f.tcpSocket = psTcpSocket;
  f.inetPton = inet_pton;
  f.inetNtop = inet_ntop;
  f.getAddrInfo = getaddrinfo;
  f.getNameInfo = getnameinfo;
  f.tcpSetSockOptV6ONLY = psTcpSetSockOptV6ONLY;
  f.inetAddr = inet_addr;
  f.inetNtoa = inet_ntoa;
  f.gethostbyname = gethostbyname;
  return 0;
}

// A connection may be read on one thread while another writes it (the
// LAN-free proxy), and both note their failures here.
int psTcpGetLastError(Comm_p* comm) { return __atomic_load_n(&comm->lastErrno, __ATOMIC_RELAXED); }

// Call this straight after the failed call, before anything else can change errno. The stored copy
// is what psTcpGetLastError later returns, on whichever thread asks.
int psGetTcpErrno(Comm_p* comm) {
  const int err = errno;
  __atomic_store_n(&comm->lastErrno, err, __ATOMIC_RELAXED);
  return err;
}

// Acts on one socket only, IPv6 first when both flags are set. With neither flag there is nothing
// to change and the result is 0, as on success.
int psTcpSetNonBlocking(Comm_p* comm) {
  int sock;
  bool v6 = comm->useV6 != 0;
  if (v6)
    sock = comm->sockV6;
  else if (comm->useV4)
    sock = comm->sockV4;
  else
    return 0;
  int on = 1;
  errno = 0;
  int rc = ioctl(sock, FIONBIO, &on);
  if (rc != 0) {
    int err = errno;
    TRACE(TR_COMM,
          "psTcpSetNonBlocking: failed to set socket %d (%s) to be non-blocking. Errno = %d "
          "(%s)\n",
          sock, family(v6), err, strerror(err));
  } else {
    TRACE(TR_COMM, "psTcpSetNonBlocking: socket %d (%s) set to be non-blocking.\n", sock,
          family(v6));
  }
  return rc;
}

// Returns 1 only when poll reports the socket readable or writable as asked. Time-out, a bad
// argument, a missing socket and a failed poll all give 0, so a caller that must tell them apart
// needs more than the result.
int psIsSocketReady(Comm_p* comm, sessFeedbackState_t op, int seconds, int ms, int forever) {
  if (op != sessSending && op != sessReceiving) {
    TRACE(TR_COMM, "psIsSocketReady(): undefined opType passed!\n");
    errno = EINVAL;
    return 0;
  }
  const char* opName = op == sessSending ? "SENDING" : "RECEIVING";
  const int timeout = pollTimeout(seconds, ms, forever);
  // A limited wait that a signal interrupts goes on for what is left of it;
  // an unlimited one stays unlimited.
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline right when the system time is changed. For an unlimited
  // wait the time-out is -1 and the deadline is never consulted.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    // The descriptors are checked in every round, so one that has become -1 by the next round ends
    // the wait instead of being polled; poll ignores negative descriptors.
    if (comm->useV6 && comm->sockV6 == -1) {
      TRACE(TR_COMM, "psIsSocketReady(): undefined socket (%s)!\n", "IPv6");
      errno = EBADF;
      return 0;
    }
    if (comm->useV4 && comm->sockV4 == -1) {
      TRACE(TR_COMM, "psIsSocketReady(): undefined socket (%s)!\n", "IPv4");
      errno = EBADF;
      return 0;
    }
    bool v6 = !comm->useV4;
    pollfd p{};
    p.fd = v6 ? comm->sockV6 : comm->sockV4;
    p.events = op == sessReceiving ? POLLIN : POLLOUT;
    int wait = timeout;
    // Time-outs of 0 (look once) and -1 (no limit) go to poll unchanged. A wait of 2250 ms
    // interrupted after 1000 ms goes on with 1250.
    if (timeout > 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The rest is held at 0 because a negative value would make poll wait without limit.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int rc = poll(&p, 1, wait);
    if (rc == -1) {
      int err = psGetTcpErrno(comm);
      TRACE(TR_COMM, "psIsSocketReady(): poll() failed, errno = %d (%s)\n", err, strerror(err));
      if (err == EINTR || err == EAGAIN) {
        TRACE(TR_COMM, "psIsSocketReady(): %s has been detected. Continue listening...\n",
              err == EINTR ? "EINTR" : "EAGAIN");
        continue;
      }
      return 0;
    }
    if (rc == 0) {
      if (forever) {
        TRACE(TR_COMM, "psIsSocketReady(): continue listening...\n");
        continue;
      }
      TRACE(TR_COMM, "psIsSocketReady(): is timed out!\n");
      return 0;
    }
    TRACE(TR_COMMDETAIL, "psIsSocketReady(): revents POLLHUP %d POLLERR %d POLLNVAL %d\n",
          (p.revents & POLLHUP) != 0, (p.revents & POLLERR) != 0, (p.revents & POLLNVAL) != 0);
    // Only one of the two events was requested, so this mask serves both directions. Input that
    // arrives together with a hang-up still counts as ready, which lets the reader drain it; an
    // error or hang-up alone does not.
    if (p.revents & (POLLIN | POLLOUT)) return 1;
    TRACE(TR_COMM, "psIsSocketReady(): failed! Socket %d (%s) is not ready for %s\n", p.fd,
          family(v6), opName);
    return 0;
  }
}

// Waits once for several sockets and sets ready[i] to 1 or 0 for each. An interrupted wait is not
// resumed but reported as 0 ready, so callers must expect an early return. On -1 the ready array
// is left untouched, and count must not be negative.
int psWaitReadable(const int* fds, int count, int ms, unsigned char* ready) {
  std::vector<pollfd> polls(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) polls[i] = pollfd{fds[i], POLLIN, 0};
  const int n = poll(polls.data(), polls.size(), ms);
  if (n < 0 && errno != EINTR) return -1;
  // Any event marks the socket, including an error or hang-up, so that its reader goes to it and
  // finds the failure itself.
  for (int i = 0; i < count; ++i) ready[i] = n > 0 && polls[i].revents != 0 ? 1 : 0;
  return n > 0 ? n : 0;
}

long psRaiseDescriptorLimit() {
  static std::once_flag once;
  // Raising the soft limit up to the hard one needs no privilege. It is tried once per process,
  // while the current limit is read afresh on every call.
  std::call_once(once, [] {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &r) != 0)
      TRACE(TR_COMM, "psRaiseDescriptorLimit(): the soft limit stays, errno = %d\n", errno);
  });
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  // RLIM_INFINITY is the largest unsigned value and would turn into -1 as a long, so an unlimited
  // setting is reported as 1048576.
  return r.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(r.rlim_cur);
}

void psSetClientTypeQuery(psClientTypeQuery_t query) {
  clientTypeQuery.store(query, std::memory_order_release);
}

void psSetCommInterruptCheck(psCommInterruptCheck_t check) {
  commInterruptCheck.store(check, std::memory_order_release);
}

int psCommInterruptPending() {
  // The pointer is loaded once, so the null test and the call use the same function even if
  // another thread replaces it in between.
  psCommInterruptCheck_t check = commInterruptCheck.load(std::memory_order_acquire);
  return check != nullptr && check() != 0 ? 1 : 0;
}

int psUseNonBlockingSockets(int forced) {
  if (forced) return 1;
  psClientTypeQuery_t query = clientTypeQuery.load(std::memory_order_acquire);
  cliType_t type;
  // Without a query, or when it fails, blocking sockets are the answer; type is read only after
  // the query has returned 0.
  if (!query || query(&type) != 0) return 0;
  return type == ctGUIBackup || type == ctODBCDriver ? 1 : 0;
}

int psTcpAccept(Comm_p* listener, Comm_p* unused, sockaddr_in* addr4, socklen_t* len4,
                sockaddr_in6* addr6, socklen_t* len6) {
  (void)unused;
  bool v6 = listener->useV6 != 0;
  int sock = chosen(listener);
  errno = 0;
  // The new descriptor is only returned, not stored in the listener, so the caller takes ownership
  // of it.
  int rc = v6 ? accept(sock, reinterpret_cast<sockaddr*>(addr6), len6)
              : accept(sock, reinterpret_cast<sockaddr*>(addr4), len4);
  traceResult("psTcpAccept", sock, v6, rc);
  return rc;
}

// Without either flag no call is made and the result is -1 with EBADF: there
// is no socket to act on.
int psTcpBind(Comm_p* comm, sockaddr_in* addr4, socklen_t len4, sockaddr_storage* addr6,
              socklen_t len6) {
  int rc = -1;
  errno = EBADF;
  if (comm->useV6) {
    errno = 0;
    rc = bind(comm->sockV6, reinterpret_cast<sockaddr*>(addr6), len6);
    traceResult("psTcpBind", comm->sockV6, true, rc);
  }
  if (comm->useV4) {
    errno = 0;
    rc = bind(comm->sockV4, reinterpret_cast<sockaddr*>(addr4), len4);
    traceResult("psTcpBind", comm->sockV4, false, rc);
  }
  return rc;
}

int psTcpClosesocket(Comm_p* comm) {
  int rc = -1;
  errno = EBADF;
  // Unlike the single-socket wrappers, this closes the sockets of both families when both flags
  // are set.
  if (comm->useV6) {
    errno = 0;
    rc = psClose(comm->sockV6);
    TRACE(TR_COMM, "psTcpClosesocket(): socket %d (IPv6) closed, rc = %d, errno = %d\n",
          comm->sockV6, rc, errno);
  }
  if (comm->useV4) {
    errno = 0;
    rc = psClose(comm->sockV4);
    TRACE(TR_COMM, "psTcpClosesocket(): socket %d (IPv4) closed, rc = %d, errno = %d\n",
          comm->sockV4, rc, errno);
  }
  return rc;
}

int psTcpConnect(Comm_p* comm, sockaddr_in* addr4, socklen_t len4, sockaddr_in6* addr6,
                 socklen_t len6) {
  bool v6 = comm->useV6 != 0;
  int sock = chosen(comm);
  errno = 0;
  int rc = v6 ? connect(sock, reinterpret_cast<sockaddr*>(addr6), len6)
              : connect(sock, reinterpret_cast<sockaddr*>(addr4), len4);
  // Saved before the trace for psTcpGetLastError. On a non-blocking socket the usual result is -1
  // with EINPROGRESS, which means the connection is still being made although the trace calls it
  // failed.
  comm->lastErrno = errno;
  traceResult("psTcpConnect", sock, v6, rc);
  return rc;
}

int psTcpListen(Comm_p* comm, int backlog) {
  int sock = chosen(comm);
  errno = 0;
  int rc = listen(sock, backlog);
  traceResult("psTcpListen", sock, comm->useV6 != 0, rc);
  return rc;
}

// Puts the first address found into *addr in network byte order and returns 0; otherwise it
// returns -1 and leaves *addr alone.
int psTcpGethostbyname(Comm_p*, char* host, int* addr) {
  if (host == nullptr || addr == nullptr) return -1;
  char* work = static_cast<char*>(rvqMalloc(kHostWorkBuf, trSrcFile, __LINE__));
  if (work == nullptr) return -1;
  struct hostent entry;
  struct hostent* result = nullptr;
  int herr = 0;
  // glibc's form: the call's own result is 0 even when the name is unknown;
  // the answer is in result and the reason in herr (h_errno's value).
  int rc = gethostbyname_r(host, &entry, work, kHostWorkBuf, &result, &herr);
  int out = -1;
  if (rc == 0 && result != nullptr && result->h_addr_list != nullptr &&
      result->h_addr_list[0] != nullptr && result->h_length >= 0) {
    size_t n = static_cast<size_t>(result->h_length);
    // An IPv4 address is 4 bytes and fills the int exactly; the cap keeps a longer one from being
    // written past it.
    if (n > sizeof *addr) n = sizeof *addr;
    memset(addr, 0, sizeof *addr);
    // The address list lies inside work, so it has to be copied out before work is freed.
    memcpy(addr, result->h_addr_list[0], n);
    out = 0;
  } else {
    TRACE(TR_COMM, "psTcpGethostbyname: '%s' not resolved, rc %d, h_errno %d\n", host, rc, herr);
  }
  rvqFree(work, trSrcFile, __LINE__);
  return out;
}

// For IPv6 the caller must set *len to the size of addr6 beforehand; for IPv4 it is set here.
int psTcpGetpeername(Comm_p* comm, sockaddr* addr4, socklen_t* len, sockaddr_storage* addr6) {
  bool v6 = comm->useV6 != 0;
  int sock = chosen(comm);
  errno = 0;
  int rc;
  if (v6) {
    rc = getpeername(sock, reinterpret_cast<sockaddr*>(addr6), len);
  } else {
    *len = sizeof(sockaddr_in);
    rc = getpeername(sock, addr4, len);
  }
  traceResult("psTcpGetpeername", sock, v6, rc);
  return rc;
}

int psTcpGetsockname(Comm_p* comm, sockaddr_in* addr4, socklen_t* len, sockaddr_storage* addr6) {
  bool v6 = comm->useV6 != 0;
  int sock = chosen(comm);
  errno = 0;
  int rc;
  if (v6) {
    *len = 256;
    rc = getsockname(sock, reinterpret_cast<sockaddr*>(addr6), len);
  } else {
    *len = sizeof(sockaddr_in);
    rc = getsockname(sock, reinterpret_cast<sockaddr*>(addr4), len);
  }
  traceResult("psTcpGetsockname", sock, v6, rc);
  return rc;
}

int psTcpIoctl(Comm_p* comm, unsigned long request, void* arg) {
  int sock = chosen(comm);
  errno = 0;
  int rc = ioctl(sock, request, arg);
  traceResult("psTcpIoctl", sock, comm->useV6 != 0, rc);
  return rc;
}

ssize_t psTcpRecv(Comm_p* comm, void* buf, size_t len, int flags) {
  int sock = chosen(comm);
  errno = 0;
  // A result of 0 means the peer has closed its side and is traced as a normal result. On a
  // non-blocking socket -1 with EAGAIN only means that no data is there yet.
  ssize_t rc = recv(sock, buf, len, flags);
  traceResult("psTcpRecv", sock, comm->useV6 != 0, rc);
  return rc;
}

int psTcpSelect(Comm_p* comm, int count, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout) {
  (void)comm;
  errno = 0;
  // The caller builds the descriptor sets itself, and count is the highest descriptor in them plus
  // one, as select requires.
  return select(count, rd, wr, ex, timeout);
}

ssize_t psTcpSend(Comm_p* comm, const void* buf, size_t len, int flags) {
  int sock = chosen(comm);
  errno = 0;
  // May accept fewer bytes than len, in which case the caller has to send the rest.
  ssize_t rc = send(sock, buf, len, flags);
  traceResult("psTcpSend", sock, comm->useV6 != 0, rc);
  return rc;
}

int psTcpSetsockopt(Comm_p* comm, int level, int name, const void* value, socklen_t len) {
  int rc = -1;
  errno = EBADF;
  // Goes through IPv6, then IPv4, and skips a family whose flag is off. With neither flag the
  // preset -1 and EBADF stand.
  for (int v6 = 1; v6 >= 0; --v6) {
    if (!(v6 ? comm->useV6 : comm->useV4)) continue;
    int sock = v6 ? comm->sockV6 : comm->sockV4;
    errno = 0;
    rc = setsockopt(sock, level, name, value, len);
    if (rc == -1) {
      traceResult("psTcpSetsockopt", sock, v6, rc);
      TRACE(TR_COMM, "psTcpSetsockopt(): Socket option %d not set on socket %d \n", name, sock);
    }
  }
  return rc;
}

int psTcpGetsockopt(Comm_p* comm, int level, int name, void* value, socklen_t* len) {
  int rc = -1;
  errno = EBADF;
  for (int v6 = 1; v6 >= 0; --v6) {
    if (!(v6 ? comm->useV6 : comm->useV4)) continue;
    int sock = v6 ? comm->sockV6 : comm->sockV4;
    errno = 0;
    rc = getsockopt(sock, level, name, value, len);
    if (rc == -1) traceResult("psTcpGetsockopt", sock, v6, rc);
  }
  return rc;
}

int psTcpSocket(Comm_p* comm, int domain, int type, int protocol) {
  (void)comm;
  errno = 0;
  int rc = socket(domain, type, protocol);
  // The result is itself the new descriptor, so it serves as both the socket and the return code
  // in the trace. Storing it in the endpoint is left to the caller.
  traceResult("psTcpSocket", rc, domain == AF_INET6, rc);
  return rc;
}

// Linux lets an IPv6 socket take IPv4 connections as well unless told
// otherwise, so an IPv6 listener on a port would keep the IPv4 listener off it.
int psTcpSetSockOptV6ONLY(Comm_p* comm) {
  // Without an IPv6 socket there is nothing to restrict, which counts as success. Otherwise the
  // call must come before bind, as Linux refuses the option on a bound socket.
  if (!comm->useV6 || comm->sockV6 == -1) return 0;
  int on = 1;
  errno = 0;
  int rc = setsockopt(comm->sockV6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  traceResult("psTcpSetSockOptV6ONLY", comm->sockV6, true, rc);
  return rc;
}

// On a little-endian machine 1500 (0x05DC) becomes 0xDC05; on a big-endian one it is unchanged.
unsigned short pshtons(unsigned short value) { return htons(value); }

// Ends traffic both ways, which on Linux also wakes a thread blocked in a receive on the socket.
// The descriptors stay open, and psTcpClosesocket still has to release them.
void psTcpShutDown(Comm_p* comm) {
  if (comm->useV4) shutdown(comm->sockV4, SHUT_RDWR);
  if (comm->useV6) shutdown(comm->sockV6, SHUT_RDWR);
  comm->shutDown = 1;
}

// Clamps the request into the range: with 1 to 2048, a request of 0 gives 1, 64 stays 64 and 4096
// gives 2048.
void psGetAllowedTcpWindowSize(int requested, int minimum, int maximum, int* allowed) {
  *allowed = requested < minimum ? minimum : (requested < maximum ? requested : maximum);
}

int psTcpGetIpString(Comm_p* comm, char* buf) {
  // buf is input as well as output: its first byte must be set before the call, non-zero for the
  // host's address and zero for the local one.
  int id = buf[0] ? COMM_VALUE_HOST_ADDRESS : COMM_VALUE_LOCAL_ADDRESS;
  // getValue reports success with a non-zero value, the reverse of this function's 0.
  if (comm->getValue && comm->getValue(comm, id, buf) != 0) return 0;
  return -1;
}

namespace {

// An address in one form for comparison: IPv4 as itself, an IPv4 address
// mapped into IPv6 as the IPv4 address it maps.
struct PlainAddress {
  // Stays 0 for an address that is neither IPv4 nor IPv6, and sameAddress never matches such a
  // value.
  int family = 0;
  unsigned char bytes[16] = {};
};

PlainAddress plainOf(const sockaddr* sa) {
  PlainAddress a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    memcpy(a.bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    // A socket that takes both families shows an IPv4 peer in mapped form. The IPv4 address is its
    // last four bytes, 12 to 15, so both spellings compare equal.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      a.family = AF_INET;
      memcpy(a.bytes, v6.s6_addr + 12, 4);
    } else {
      a.family = AF_INET6;
      memcpy(a.bytes, v6.s6_addr, 16);
    }
  }
  return a;
}

bool sameAddress(const PlainAddress& x, const PlainAddress& y) {
  // Without the test for 0, two addresses of unsupported families would both be all zeros and pass
  // as the same.
  return x.family != 0 && x.family == y.family &&
         memcmp(x.bytes, y.bytes, x.family == AF_INET ? 4 : 16) == 0;
}

}  // namespace

// Returns 1 when peer is among the addresses that host resolves to. Failures of either lookup give
// 0, just like a plain mismatch.
int psTcpIsAddressOfHost(const char* host, const char* peer) {
  if (host == nullptr || peer == nullptr || host[0] == '\0' || peer[0] == '\0') return 0;
  addrinfo numeric{};
  // The peer must be a numeric address; a name is rejected here without asking a resolver.
  numeric.ai_flags = AI_NUMERICHOST;
  numeric.ai_socktype = SOCK_STREAM;
  addrinfo* peerInfo = nullptr;
  if (getaddrinfo(peer, nullptr, &numeric, &peerInfo) != 0 || peerInfo == nullptr) return 0;
  const PlainAddress want = plainOf(peerInfo->ai_addr);
  freeaddrinfo(peerInfo);
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // The host may be a name, so this call can block the calling thread for as long as the resolver
  // takes.
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return 0;
  int found = 0;
  for (const addrinfo* a = list; a != nullptr && !found; a = a->ai_next)
    found = sameAddress(plainOf(a->ai_addr), want) ? 1 : 0;
  freeaddrinfo(list);
  return found;
}

namespace {

// One reverse lookup handed to a thread of its own, so that a resolver that
// does not answer holds up only that thread. Whoever is last of the two
// frees it.
struct NameLookup {
  // Guards finished, rc and host. The address and its length are filled in before the thread
  // starts and only read afterwards, so they need no lock.
  std::mutex lock;
  std::condition_variable done;
  // The wait tests this flag, so neither a spurious wake-up nor an answer that arrives before the
  // wait begins is misread.
  bool finished = false;
  int rc = -1;
  char host[NI_MAXHOST] = {};
  sockaddr_storage address{};
  socklen_t length = 0;
};

// How long a caller waits for the resolver's answer.
constexpr std::chrono::seconds kNameLookupWait{5};

}  // namespace

// name must have room for NI_MAXHOST bytes, because the whole array is copied however short the
// name is. It is written only on success.
int psTcpGetnameforIP(const char* addr, char* name) {
  if (addr == nullptr || name == nullptr) return -1;
  // Only a numeric address is looked up: a name is never resolved here.
  addrinfo numeric{};
  numeric.ai_flags = AI_NUMERICHOST;
  addrinfo* parsed = nullptr;
  if (getaddrinfo(addr, nullptr, &numeric, &parsed) != 0 || parsed == nullptr) return -1;
  // Shared ownership lets the caller leave on a time-out while the detached thread can still write
  // its late answer into valid memory.
  auto job = std::make_shared<NameLookup>();
  memcpy(&job->address, parsed->ai_addr, parsed->ai_addrlen);
  job->length = parsed->ai_addrlen;
  freeaddrinfo(parsed);
  try {
    std::thread([job] {
      char host[NI_MAXHOST] = {};
      // A name is asked for: a numeric answer is no name of the host.
      const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&job->address), job->length,
                                 host, sizeof host, nullptr, 0, NI_NAMEREQD);
      // The lock is taken only after the resolver has answered. Held during the lookup, it would
      // keep the caller from returning when its wait runs out.
      std::lock_guard<std::mutex> g(job->lock);
      job->rc = rc == 0 ? 0 : -1;
      memcpy(job->host, host, sizeof host);
      job->finished = true;
      job->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started; the lookup is not done on the caller's thread instead, as
    // that could block without limit.
    return -1;
  }
  std::unique_lock<std::mutex> g(job->lock);
  // Waiting releases the lock so the thread can store its result. After 5 seconds the caller gives
  // up, and the thread runs on until the resolver returns.
  if (!job->done.wait_for(g, kNameLookupWait, [&] { return job->finished; })) {
    TRACE(TR_COMM, "psTcpGetnameforIP: no answer for %s within %d s\n", addr,
          static_cast<int>(kNameLookupWait.count()));
    return -1;
  }
  if (job->rc != 0 || job->host[0] == '\0') return -1;
  memcpy(name, job->host, sizeof job->host);
  return 0;
}
