// The TCP/IP method over the platform's socket layer (common/unxsvc/pssock.h):
// every socket call goes through the endpoint's socket function table.
#include "common/com/commtcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/commssl.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pseditor.h"
#include "common/unxsvc/pssock.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "commtcp.cpp";

namespace {

constexpr int kOpenAttempts = 5;
constexpr unsigned kConnectLimitSeconds = 30;  // one address's connect, and one name lookup
constexpr unsigned kPollDelayMs = 500;
constexpr unsigned kDirectSendAbove = 16384;  // larger writes bypass the output buffer
constexpr int kBacklog = 16;
constexpr unsigned kAcceptLimitMinutes = 60;
constexpr unsigned kLargestReceive = 1049600;  // 1 MiB + 1 KiB
constexpr unsigned kDefaultBuffSize = 32768;
// The read-ahead holds what one receive brings beyond the bytes asked for:
// room for a data verb's header and body and the start of the next verb.
// Reads of at least this much go straight into the caller's buffer.
constexpr unsigned kReadAhead = 65536;
// A stream receiver's ring; the room below which its thread waits (a
// receive of a few bytes costs about as much as a large one) and the room
// the reads make before they wake it, so that it wakes once for many
// receives rather than once for each; the most one receive asks for.
constexpr unsigned kStreamRing = 4u << 20;
constexpr unsigned kStreamMinRoom = 64u << 10;
constexpr unsigned kStreamWakeRoom = 1u << 20;
constexpr unsigned kStreamMaxReceive = 1u << 20;
// Bytes a stream's reader takes without its lock before it gives them back
// to the receiver: enough for many small verbs, few enough that the receiver
// never waits long for room behind large ones.
constexpr unsigned kStreamLendMax = 256u << 10;
// The most a stream sender hands the socket at once.
constexpr unsigned kStreamMaxSend = 1u << 20;
constexpr unsigned kTraceEdge = 96;  // a data trace shows this much of each end
constexpr int kDefaultClientPort = 1501;
constexpr int kLastPort = 32767;
constexpr int kPoolBuffers = 8;

// Messages of this method.
constexpr int kMsgConnectFailed = 5216;  // server, port, error text, errno
constexpr int kMsgRecvFailed = 1005;     // socket, errno, error text
constexpr int kMsgSendFailed = 1006;     // socket, errno, error text
constexpr int kMsgWindowSize = 11099;    // requested KiB, granted KiB
constexpr int kMsgNoMemory = 20583;
constexpr int kMsgNoSocket = 20584;
constexpr int kMsgLookupFailed = 1770;  // name, resolver code, resolver text
constexpr int kMsgQuitConfirm = 11350;
constexpr int kMsgQuitDeclined = 11338;

struct StreamReceiver;
struct StreamSender;
struct TcpPriv;
void dropStream(TcpPriv* p);
void dropSender(Comm_p* c);

// The method's own state in the endpoint's private area.
struct TcpPriv {
  MutexDesc* mutex;       // nested; held by write and flush
  unsigned char* outBuf;  // none on a listening endpoint
  unsigned fill;          // outBuf[0, fill) holds bytes not yet sent
  unsigned buffSize;      // outBuf's size and the chunk of a direct send
  int aborted;            // every read and send checks it (with the shut-down mark)
  int quietClose;
  int connected;
  int pollSec, pollMs;  // one readiness wait
  unsigned maxRecv;     // most bytes asked of one receive
  unsigned short port;  // a listener's bound port, an accepted peer's port
  SSLsock* ssl;         // the secure-socket layer's object, or null
  // inBuf[inStart, inEnd) holds received bytes no read has taken yet; made
  // at the first read, dropped with the connection at close.
  unsigned char* inBuf;
  unsigned inStart, inEnd;
  // While a long stream comes from the peer, a thread of its own takes it
  // off the socket (TcpStreamReceive); null otherwise.
  StreamReceiver* stream;
  // While a long stream goes to the peer, a thread of its own sends it
  // (TcpStreamSend); null otherwise. A stopped one keeps its ring, and its
  // thread waiting with nothing to send, for the next start until the close:
  // a backup stops and starts it once a transaction.
  StreamSender* sender;
  StreamSender* spareSender;
  // Steady-clock milliseconds by which a receive must have its bytes; 0:
  // none (TcpRecvDeadline).
  int64_t recvDeadline;
  // While stallMs is above 0, a read gives up once no byte has come for
  // stallMs milliseconds since stallSince (steady-clock milliseconds), which
  // every byte the reader gets moves on (TcpRecvStall).
  int stallMs;
  int64_t stallSince;
  // 1: a hang-up or reset found by a receive is traced, not logged
  // (tcpQuietHangUp).
  int quietHangUp;
  // A send that moves no byte for this many milliseconds fails, and so does
  // every send after it (sendStalled set); 0: no bound (TcpSendStallBound).
  int sendStallMs;
  int sendStalled;
};
static_assert(sizeof(TcpPriv) <= COMM_PRIV_SIZE);

TcpPriv* priv(Comm_p* c) { return reinterpret_cast<TcpPriv*>(c->methodPriv); }
tcpCommInfo_t* settings(Comm_p* c) { return reinterpret_cast<tcpCommInfo_t*>(c->info); }

bool isAborted(Comm_p* c) { return priv(c)->aborted || c->shutDown; }
bool hasSocket(const Comm_p* c) {
  return (c->useV4 && c->sockV4 != -1) || (c->useV6 && c->sockV6 != -1);
}
int socketOf(const Comm_p* c) { return c->useV6 ? c->sockV6 : c->sockV4; }

int defaultKeyReader() {
  if (psRemainingBytes(stdin) <= 0) return -1;
  return getc(stdin);
}
std::atomic<tcpKeyReader_t> keyReader{defaultKeyReader};

tcpGlobalData_t tcpGlobal;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void logMessage(int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  char* text = nullptr;
  nlLogvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

const char* errorText(OSStringError& holder, int err) {
  const char* t = holder.psGetErrorTranslation(static_cast<unsigned>(err));
  return t != nullptr ? t : "";
}

void setPollDelay(TcpPriv* p) {
  unsigned ms = TEST_POLL_DELAY_TIME.set ? TEST_POLL_DELAY_TIME.value : kPollDelayMs;
  p->pollSec = static_cast<int>(ms / 1000);
  p->pollMs = static_cast<int>(ms % 1000);
}

unsigned largestReceive() {
  return TEST_MAXTCPRECVSIZE.set && TEST_MAXTCPRECVSIZE.value > 0 ? TEST_MAXTCPRECVSIZE.value
                                                                  : kLargestReceive;
}

// A zero size would leave the output buffer without room for a single byte.
unsigned buffSizeOf(Comm_p* c) {
  int n = settings(c)->buffSize;
  return n > 0 ? static_cast<unsigned>(n) : kDefaultBuffSize;
}

int loadSocketFunctions(Comm_p* c) {
  if (c->sockFns.loaded) return 0;
  return psLoadSocketFunctions(c);
}

// A data block under COMMDETAIL, cut to its ends when long; whole under
// COMMFULL alone.
void traceData(const char* what, const unsigned char* buf, unsigned len) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  auto dump = [&](unsigned from, unsigned to) {
    char line[3 * 32 + 1];
    for (unsigned i = from; i < to; i += 32) {
      unsigned n = 0;
      for (unsigned j = i; j < to && j < i + 32; ++j)
        n += static_cast<unsigned>(snprintf(line + n, sizeof line - n, "%02x ", buf[j]));
      line[n] = '\0';
      trPrintf(trSrcFile, __LINE__, "%s\n", line);
    }
  };
  trPrintf(trSrcFile, __LINE__, "%s %u bytes:\n", what, len);
  if (TR_COMMDETAIL && len > 2 * kTraceEdge) {
    dump(0, kTraceEdge);
    trPrintf(trSrcFile, __LINE__, "...\n");
    dump(len - kTraceEdge, len);
  } else {
    dump(0, len);
  }
}

void freeAddrList(Comm_p* c) {
  if (c->sockFns.addrInfoList != nullptr) {
    freeaddrinfo(c->sockFns.addrInfoList);
    c->sockFns.addrInfoList = nullptr;
  }
}

// Step 2 of each open attempt: the mutex, the marks, the output buffer.
int prepareAttempt(Comm_p* c) {
  TcpPriv* p = priv(c);
  p->mutex = pkCreateMutex();
  if (p->mutex == nullptr) return RC_NO_MEMORY;
  p->quietClose = p->aborted = p->connected = 0;
  c->shutDown = 0;
  c->useV4 = c->useV6 = 0;
  c->sockFns.nonBlocking = 0;
  p->maxRecv = largestReceive();
  int rc = loadSocketFunctions(c);
  if (rc != 0) {
    pkDestroyMutex(p->mutex);
    p->mutex = nullptr;
    return rc;
  }
  p->buffSize = buffSizeOf(c);
  p->outBuf = static_cast<unsigned char*>(rvqMalloc(p->buffSize, trSrcFile, __LINE__));
  if (p->outBuf == nullptr) {
    logMessage(kMsgNoMemory);
    pkDestroyMutex(p->mutex);
    p->mutex = nullptr;
    return RC_NO_MEMORY;
  }
  p->fill = 0;
  p->inBuf = nullptr;
  p->inStart = p->inEnd = 0;
  setPollDelay(p);
  return 0;
}

bool wantNonBlocking(Comm_p* c, bool consultSsl) {
  return psUseNonBlockingSockets(0) && !TEST_DISABLE_NONBLOCKING.set &&
         !(consultSsl && c->sslRequest);
}

// The socket's pending error, read with SO_ERROR; -1 when it cannot be read.
int pendingError(Comm_p* c) {
  int err = 0;
  socklen_t len = sizeof err;
  if (c->sockFns.tcpGetsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  return err;
}

// Connects the endpoint's socket within the connect limit: 0, or -1 with the
// reason in the endpoint's last error.
int connectWithinLimit(Comm_p* c, const sockaddr* addr, socklen_t len) {
  TcpPriv* p = priv(c);
  void* timer = dsCreateTimer();
  dsStartTimer(timer, kConnectLimitSeconds);
  int result = -1;
  for (;;) {
    sockaddr_in* a4 = reinterpret_cast<sockaddr_in*>(const_cast<sockaddr*>(addr));
    sockaddr_in6* a6 = reinterpret_cast<sockaddr_in6*>(const_cast<sockaddr*>(addr));
    if (c->sockFns.tcpConnect(c, a4, len, a6, len) == 0) {
      result = 0;
      break;
    }
    int err = c->lastErrno;
    SwitchProcess(0);
    if (err == EINTR || err == ETIMEDOUT) {
      if (dsHasTimerPopped(timer)) break;
      continue;
    }
    if (err == EAGAIN || err == EINPROGRESS) {
      // Writable means the attempt ended, not that it succeeded: the
      // socket's pending error tells which.
      while (!dsHasTimerPopped(timer)) {
        if (psIsSocketReady(c, sessSending, p->pollSec, p->pollMs, 0)) {
          int pending = pendingError(c);
          if (pending == 0) result = 0;
          c->lastErrno = pending > 0 ? pending : err;
          break;
        }
        SwitchProcess(0);
      }
    }
    break;
  }
  dsDestroyTimer(timer);
  return result;
}

// A connect that failed without an errno counts as made only when the
// socket has no pending error; otherwise that error is the connect's.
bool failedWithoutReason(Comm_p* c) {
  if (c->lastErrno != 0) return false;
  int pending = pendingError(c);
  if (pending == 0) return true;
  c->lastErrno = pending > 0 ? pending : ECONNREFUSED;
  return false;
}

bool retryable(int err) { return err == ECONNREFUSED || err == EAGAIN; }

void logConnectFailure(Comm_p* c) {
  OSStringError holder;
  int err = c->lastErrno;
  logMessage(kMsgConnectFailed, settings(c)->serverAddress, settings(c)->serverPort,
             errorText(holder, err), err);
}

int startSsl(Comm_p* c, int sock) {
  TcpPriv* p = priv(c);
  if (!c->sslRequest) return 0;
  p->ssl = SSLsock::newSock(sock);
  int rc = p->ssl == nullptr ? RC_NO_MEMORY : p->ssl->getRC();
  if (rc != 0) {
    SSLsock::delSock(p->ssl);
    p->ssl = nullptr;
    TcpAbort(c);
  }
  return rc;
}

int switchNonBlocking(Comm_p* c) {
  int rc = psTcpSetNonBlocking(c);
  if (rc != 0) {
    TRLOG(TR_COMM, "Error setting socket to be nonblocking: rc %ld\n", static_cast<long>(rc));
    return rc;
  }
  c->sockFns.nonBlocking = 1;
  return 0;
}

// The outcome of one attempt of an open.
enum class Attempt { connected, retry, failed };

Attempt tcpOpenAttempt(Comm_p* c, int attempt, int* rc) {
  TcpPriv* p = priv(c);
  tcpCommInfo_t* s = settings(c);
  int sock = c->sockFns.tcpSocket(c, AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    int err = psGetTcpErrno(c);
    if (err == EAGAIN && attempt < kOpenAttempts) {
      TRLOG(TR_COMM, "TcpOpen(): socket(): errno = EAGAIN. Re-trying socket() call %d\n", attempt);
      TcpAbort(c);
      return Attempt::retry;
    }
    if (err == EAGAIN)
      TRLOG(TR_COMM, "TcpOpen(): socket(): errno = EAGAIN after %d attempts\n", attempt);
    TRLOG(TR_COMM, "TcpOpen(): socket(): errno = %d\n", err);
    logMessage(kMsgNoSocket);
    TcpAbort(c);
    *rc = RC_COMM_FAILURE;
    return Attempt::failed;
  }
  c->sockV4 = sock;
  c->useV4 = 1;
  SetSocketOptions(c);
  int addr = 0;
  if (GetHostnameOrNumber(c, s->serverAddress, &addr) != 0) {
    TRACE(TR_COMM, "TcpOpen: Could not resolve host name.\n");
    TcpAbort(c);
    *rc = RC_TCP_HOST_UNKNOWN;
    return Attempt::failed;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = c->sockFns.hostToNetShort(static_cast<unsigned short>(s->serverPort));
  target.sin_addr.s_addr = static_cast<in_addr_t>(addr);
  bool nonBlocking = wantNonBlocking(c, true);
  if (nonBlocking) {
    int nb = switchNonBlocking(c);
    if (nb != 0) {
      TcpAbort(c);
      *rc = nb;
      return Attempt::failed;
    }
  }
  TRACE(TR_COMM, "TcpOpen: using %s sockets\n", nonBlocking ? "non-blocking" : "blocking");
  if (connectWithinLimit(c, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 ||
      failedWithoutReason(c)) {
    p->connected = 1;
    return Attempt::connected;
  }
  return Attempt::failed;
}

// Step 9 of an open after a connect that failed: retry or give up.
Attempt afterConnectFailure(Comm_p* c, int attempt, int* rc) {
  int err = c->lastErrno;
  if (retryable(err) && attempt < kOpenAttempts) {
    TRACE(TR_COMM, "TcpOpen(): connect(): errno = %d. Re-trying connect %d\n", err, attempt);
    TcpAbort(c);
    return Attempt::retry;
  }
  logConnectFailure(c);
  TcpAbort(c);
  *rc = RC_COMM_FAILURE;
  return Attempt::failed;
}

int openPool(Comm_p* c) {
  if (c->poolCount == 0) return 0;
  return allocateBufferPool(c, kPoolBuffers);
}

// One address of the list: 0 when connected, -1 when the next is to be
// tried, or a code that ends the open.
int v6TryEntry(Comm_p* c, addrinfo* ai, int* rc) {
  bool v6 = ai->ai_family == AF_INET6;
  int sock = c->sockFns.tcpSocket(c, ai->ai_family, ai->ai_socktype, ai->ai_protocol);
  if (sock < 0) {
    psGetTcpErrno(c);
    TRACE(TR_COMM, "v6TcpOpen: socket() failed for family %d, errno %d\n", ai->ai_family,
          c->lastErrno);
    return -1;
  }
  (v6 ? c->sockV6 : c->sockV4) = sock;
  (v6 ? c->useV6 : c->useV4) = 1;
  SetSocketOptions(c);
  if (wantNonBlocking(c, false)) {
    if (switchNonBlocking(c) != 0) {
      TcpAbort(c);
      *rc = RC_COMM_FAILURE;
      return 1;
    }
  }
  if (connectWithinLimit(c, ai->ai_addr, ai->ai_addrlen) == 0 || failedWithoutReason(c)) return 0;
  int err = c->lastErrno;
  c->sockFns.tcpClosesocket(c);
  (v6 ? c->sockV6 : c->sockV4) = -1;
  (v6 ? c->useV6 : c->useV4) = 0;
  c->sockFns.nonBlocking = 0;
  c->lastErrno = err;
  return -1;
}

Attempt v6OpenAttempt(Comm_p* c, int attempt, int* rc) {
  tcpCommInfo_t* s = settings(c);
  char port[16];
  snprintf(port, sizeof port, "%d", s->serverPort);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  freeAddrList(c);
  int gai = c->sockFns.getAddrInfo(s->serverAddress, port, &hints, &c->sockFns.addrInfoList);
  if (gai != 0) {
    TRACE(TR_COMM, "TcpOpen: gettaddrinfo failed %s\n", gai_strerror(gai));
    c->sockFns.addrInfoList = nullptr;
    TcpAbort(c);
    *rc = RC_COMM_FAILURE;
    return Attempt::failed;
  }
  traceStructAddrInfo(c->sockFns.addrInfoList);
  c->lastErrno = 0;
  bool tried = false;
  for (addrinfo* ai = c->sockFns.addrInfoList; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    tried = true;
    int r = v6TryEntry(c, ai, rc);
    if (r == 0) {
      priv(c)->connected = 1;
      return Attempt::connected;
    }
    if (r > 0) return Attempt::failed;
  }
  // A list with no address of either family leaves nothing connected.
  if (!tried && c->lastErrno == 0) c->lastErrno = EAFNOSUPPORT;
  return afterConnectFailure(c, attempt, rc);
}

using AttemptFn = Attempt (*)(Comm_p*, int, int*);

int openWith(Comm_p* c, AttemptFn tryOnce, bool loadFirst) {
  // A stream thread of an earlier connection ends with it.
  dropStream(priv(c));
  dropSender(c);
  int rc = openPool(c);
  if (rc != 0) return rc;
  if (loadFirst) {
    rc = loadSocketFunctions(c);
    if (rc != 0) return rc;
  }
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    rc = prepareAttempt(c);
    if (rc != 0) return rc;
    Attempt a = tryOnce(c, attempt, &rc);
    if (a == Attempt::retry) continue;
    if (a == Attempt::failed) {
      if (rc == 0) a = afterConnectFailure(c, attempt, &rc);
      if (a == Attempt::retry) continue;
      return rc;
    }
    rc = startSsl(c, socketOf(c));
    if (rc != 0) return rc;
    return 0;
  }
  return RC_COMM_FAILURE;
}

// What the two stream threads share: the ring holding ring[start, start +
// held) (modulo its size), the lock and condition both sides wait on, the
// descriptor written to wake the thread while it waits for the socket, and
// the thread itself, joined before the ring goes.
struct StreamRing {
  std::mutex mu;
  std::condition_variable cv;  // bytes came, room was made, or the thread ended
  std::unique_ptr<unsigned char[]> ring;
  unsigned start = 0;
  unsigned held = 0;
  bool stopping = false;
  bool ended = false;  // the thread is done
  int wakeFd = -1;
  std::thread thread;

  StreamRing() = default;
  StreamRing(const StreamRing&) = delete;
  StreamRing& operator=(const StreamRing&) = delete;
  ~StreamRing() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // The ring and the wake-up descriptor: false when either cannot be made.
  bool make() {
    ring.reset(new (std::nothrow) unsigned char[kStreamRing]);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return ring && wakeFd >= 0;
  }
  void wake() {
    uint64_t one = 1;
    ssize_t w = write(wakeFd, &one, sizeof one);
    (void)w;
  }
};

// The sending side of a stream: the writers fill ring[start + held, ...)
// under the endpoint's mutex while the thread sends ring[start, start +
// held). Each side touches only its own part outside the lock.
struct StreamSender : StreamRing {
  // stopping: send what is held, then end; discard: end without it (abort).
  bool discard = false;
  int rc = 0;  // once ended: 0, or -50 for a failed send
  bool senderWaits = false;
  bool writerWaits = false;
};

void sendStream(Comm_p* c, StreamSender* s) {
  pthread_setname_np(pthread_self(), "Stream Send");
  const int sock = socketOf(c);
  std::unique_lock<std::mutex> lk(s->mu);
  for (;;) {
    while (!s->stopping && !s->discard && s->held == 0) {
      s->senderWaits = true;
      s->cv.wait(lk);
    }
    s->senderWaits = false;
    if (s->discard || s->held == 0) break;
    const unsigned n = std::min({s->held, kStreamRing - s->start, kStreamMaxSend});
    const unsigned char* from = s->ring.get() + s->start;
    lk.unlock();
    errno = 0;
    ssize_t w = c->sockFns.tcpSend(c, from, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    int err = errno;
    if (w > 0) traceData("TcpFlush: sent", from, static_cast<unsigned>(w));
    if (w < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      // The socket is full: wait for room, or for the abort's wake-up.
      pollfd fds[2] = {{sock, POLLOUT, 0}, {s->wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        err = errno;
        w = 0;
      }
    }
    lk.lock();
    if (w > 0) {
      s->start = (s->start + static_cast<unsigned>(w)) % kStreamRing;
      s->held -= static_cast<unsigned>(w);
      if (s->writerWaits && (s->held == 0 || kStreamRing - s->held >= kStreamWakeRoom)) {
        s->writerWaits = false;
        s->cv.notify_all();
      }
      continue;
    }
    if (w < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) continue;
    if (err == 0) err = EPIPE;
    OSStringError holder;
    TRACE(TR_COMM, "message %d: send on socket %d failed, errno %d, %s\n", kMsgSendFailed, sock,
          err, errorText(holder, err));
    s->rc = RC_COMM_FAILURE;
    break;
  }
  s->ended = true;
  s->cv.notify_all();
}

// Bytes in several places that go out as one run, in order: a cursor over
// copies of the caller's pieces, moved on as bytes are sent or copied. The
// copies live in the run itself up to kInline pieces (every run a verb run
// or a write makes), so that a write costs no allocation; a longer run
// moves them to the heap.
class SendRun {
 public:
  // lead goes before the pieces: the bytes the output buffer gathered.
  SendRun(const iovec& lead, const iovec* parts, int count) {
    add(lead);
    for (int i = 0; i < count; ++i) add(parts[i]);
  }
  SendRun(const SendRun&) = delete;
  SendRun& operator=(const SendRun&) = delete;
  // Adds data as pieces of chunk bytes, the last one shorter.
  void addChunks(unsigned char* data, size_t length, size_t chunk) {
    if (chunk == 0) chunk = length;
    for (size_t done = 0; done < length; done += chunk)
      add({data + done, std::min(chunk, length - done)});
  }
  bool empty() const { return next_ == size_; }
  iovec* first() { return base() + next_; }
  int count() const { return static_cast<int>(std::min<size_t>(size_ - next_, IOV_MAX)); }
  // Moves past n bytes.
  void advance(size_t n) {
    while (n > 0 && !empty()) {
      iovec& v = base()[next_];
      const size_t k = std::min(n, v.iov_len);
      v.iov_base = static_cast<unsigned char*>(v.iov_base) + k;
      v.iov_len -= k;
      n -= k;
      if (v.iov_len == 0) ++next_;
    }
  }
  // Copies up to room bytes to out; the count copied.
  size_t copyTo(unsigned char* out, size_t room) {
    size_t done = 0;
    while (done < room && !empty()) {
      iovec& v = base()[next_];
      const size_t k = std::min(room - done, v.iov_len);
      memcpy(out + done, v.iov_base, k);
      done += k;
      advance(k);
    }
    return done;
  }

 private:
  static constexpr size_t kInline = 64;
  void add(const iovec& v) {
    if (v.iov_len == 0) return;
    if (size_ < kInline && more_.empty()) {
      inline_[size_++] = v;
      return;
    }
    if (more_.empty()) more_.assign(inline_, inline_ + size_);
    more_.push_back(v);
    ++size_;
  }
  iovec* base() { return more_.empty() ? inline_ : more_.data(); }
  const iovec* base() const { return more_.empty() ? inline_ : more_.data(); }

  iovec inline_[kInline];
  std::vector<iovec> more_;
  size_t size_ = 0;
  size_t next_ = 0;
};

// One send of as much of the run as the socket takes: the method's own
// send for a single piece, or where the send was replaced (tests); else one
// sendmsg for all the pieces.
ssize_t sendSome(Comm_p* c, SendRun& run, int flags) {
  iovec* v = run.first();
  if (run.count() == 1 || c->sockFns.tcpSend != psTcpSend)
    return c->sockFns.tcpSend(c, v->iov_base, v->iov_len, flags);
  msghdr m{};
  m.msg_iov = v;
  m.msg_iovlen = static_cast<size_t>(run.count());
  errno = 0;
  return sendmsg(socketOf(c), &m, flags);
}

void traceSent(SendRun& run, ssize_t n) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  const iovec* v = run.first();
  traceData("TcpFlush: sent", static_cast<const unsigned char*>(v->iov_base),
            static_cast<unsigned>(std::min<size_t>(v->iov_len, static_cast<size_t>(n))));
}

// While the thread holds nothing it is not sending: what the socket takes at
// once goes out from the writer itself, without waking the thread and the
// hand-off that follows (many small verbs each cost a wake-up otherwise).
// The rest, when the socket is full or fails, goes to the ring as before:
// the thread waits for room and reports a failure as it would have.
void sendWhileIdle(Comm_p* c, StreamSender* s, SendRun& run) {
  if (s->held != 0 || s->stopping || s->discard || s->ended) return;
  while (!run.empty()) {
    ssize_t w = sendSome(c, run, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      traceSent(run, w);
      run.advance(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    break;
  }
}

// Hands the run to the stream's thread, waiting while its ring is full: 0,
// -50 once the thread failed or -58 when aborted. The caller holds the
// endpoint's mutex.
int queueSendRun(Comm_p* c, SendRun& run) {
  StreamSender* s = priv(c)->sender;
  std::unique_lock<std::mutex> lk(s->mu);
  if (isAborted(c)) return RC_COMM_ABORTED;
  sendWhileIdle(c, s, run);
  for (;;) {
    if (isAborted(c)) return RC_COMM_ABORTED;
    if (s->ended) return s->rc != 0 ? s->rc : RC_COMM_FAILURE;
    if (run.empty()) return 0;
    if (s->held == kStreamRing) {
      s->writerWaits = true;
      s->cv.wait(lk);
      continue;
    }
    const unsigned tail = (s->start + s->held) % kStreamRing;
    const unsigned room = std::min(kStreamRing - s->held, kStreamRing - tail);
    s->held += static_cast<unsigned>(run.copyTo(s->ring.get() + tail, room));
    if (s->senderWaits) {
      s->senderWaits = false;
      s->cv.notify_all();
    }
  }
}

// What the output buffer gathered goes first, then the pieces given; the
// buffer is empty afterwards, whatever the result.
int queueGathered(Comm_p* c, const iovec* parts, int count) {
  TcpPriv* p = priv(c);
  SendRun run({p->outBuf, p->fill}, parts, count);
  p->fill = 0;
  return queueSendRun(c, run);
}


// What a flush of a streamed endpoint tells: the thread sends by itself.
int senderState(Comm_p* c) {
  if (isAborted(c)) return RC_COMM_ABORTED;
  StreamSender* s = priv(c)->sender;
  std::lock_guard<std::mutex> lk(s->mu);
  return s->ended ? (s->rc != 0 ? s->rc : RC_COMM_FAILURE) : 0;
}

// Ends the thread: after it sent what it holds, or at once when discarding.
void stopSender(StreamSender* s, bool discard) {
  {
    std::lock_guard<std::mutex> lk(s->mu);
    s->stopping = true;
    if (discard) s->discard = true;
    s->cv.notify_all();
  }
  if (discard) s->wake();
  if (s->thread.joinable()) s->thread.join();
}

// The flags of a direct send: with a stall bound it never blocks, so that
// the wait for room (roomToSend) is the one that is bounded.
int sendFlags(Comm_p* c) { return MSG_NOSIGNAL | (priv(c)->sendStallMs > 0 ? MSG_DONTWAIT : 0); }

// Waits for room after a send the socket took nothing of: without a stall
// bound however long it takes, else until the bound has passed since
// movedAt, the steady time of the send loop's last progress. False once it
// passed: the peer takes nothing, and the endpoint's sends fail from now on.
bool roomToSend(Comm_p* c, int64_t movedAt) {
  TcpPriv* p = priv(c);
  if (p->sendStallMs <= 0) {
    psIsSocketReady(c, sessSending, 0, 0, 1);
    return true;
  }
  const int64_t left = movedAt + p->sendStallMs - steadyMs();
  if (left > 0) {
    // Room, a failure or the time's end: the next send tells which.
    psIsSocketReady(c, sessSending, static_cast<int>(left / 1000), static_cast<int>(left % 1000),
                    0);
    return true;
  }
  TRACE(TR_COMM, "send on socket %d: nothing taken for %d ms, the peer does not read\n",
        socketOf(c), p->sendStallMs);
  p->sendStalled = 1;
  c->lastErrno = ETIMEDOUT;
  return false;
}

// Sends len bytes of data directly; 0, -50 or -58. The caller holds the mutex.
int sendAll(Comm_p* c, const unsigned char* data, unsigned len) {
  unsigned sent = 0;
  int64_t movedAt = priv(c)->sendStallMs > 0 ? steadyMs() : 0;
  while (sent < len) {
    if (isAborted(c)) return RC_COMM_ABORTED;
    if (priv(c)->sendStalled) return RC_COMM_FAILURE;
    ssize_t n = c->sockFns.tcpSend(c, data + sent, len - sent, sendFlags(c));
    int err = psGetTcpErrno(c);
    if (n > 0) {
      if (static_cast<unsigned>(n) < len - sent)
        TRACE(TR_COMMDETAIL, "TcpFlush: Partial send of %u bytes of %u requested\n",
              static_cast<unsigned>(n), len - sent);
      sent += static_cast<unsigned>(n);
      if (movedAt != 0) movedAt = steadyMs();
      continue;
    }
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EINPROGRESS)) {
      if (!hasSocket(c)) {
        err = EBADF;
      } else if (roomToSend(c, movedAt)) {
        continue;
      } else {
        return RC_COMM_FAILURE;
      }
    }
    if (n == 0) TRACE(TR_COMM, "TcpFlush: send() returned 0 (zero)!\n");
    OSStringError holder;
    TRACE(TR_COMM, "message %d: send on socket %d failed, errno %d, %s\n", kMsgSendFailed,
          socketOf(c), err, errorText(holder, err));
    return RC_COMM_FAILURE;
  }
  traceData("TcpFlush: sent", data, len);
  return 0;
}

int flushLocked(Comm_p* c, unsigned char* data, unsigned len) {
  TcpPriv* p = priv(c);
  if (!p->connected || !hasSocket(c))
    TRACE(TR_COMM, "TcpFlush(): Warning - protocol violation, session not open\n");
  if (p->sender != nullptr) {
    // The small verbs gathered go first, then what is given.
    const iovec given{data, data != nullptr ? len : 0};
    if (p->fill > 0 || given.iov_len > 0) return queueGathered(c, &given, 1);
    return senderState(c);
  }
  const unsigned char* out = data;
  unsigned n = len;
  if (data != nullptr && len > 0) {
    if (p->fill > 0) TRACE(TR_COMM, "TcpFlush: possible lost of data on socket %d!\n", socketOf(c));
  } else {
    out = p->outBuf;
    n = p->fill;
  }
  if (n == 0 || out == nullptr) return 0;
  int rc = sendAll(c, out, n);
  if (rc != 0) return rc;
  if (out == p->outBuf) p->fill = 0;
  return 0;
}

// Holds the endpoint's nested mutex for write and flush.
class EndpointHold {
 public:
  explicit EndpointHold(MutexDesc* m) : m_(m) {
    if (m_ != nullptr) pkAcquireMutexNested(m_);
  }
  ~EndpointHold() {
    if (m_ != nullptr) pkReleaseMutexNested(m_);
  }
  EndpointHold(const EndpointHold&) = delete;
  EndpointHold& operator=(const EndpointHold&) = delete;

 private:
  MutexDesc* m_;
};

int listenerFailed(Comm_p* c, const char* logFmt, int err) {
  TRLOG(TR_COMM, logFmt, err);
  TcpClose(c);
  return RC_COMM_FAILURE;
}

int acceptWith(Comm_p* listener, Comm_p** acceptedP, int nonBlockingFlag, unsigned waitSeconds,
               int setOptions) {
  (void)setOptions;  // accepted connections keep the platform's defaults
  Comm_p* a = *acceptedP;
  TcpPriv* ap = priv(a);
  TcpPriv* lp = priv(listener);
  ap->quietClose = ap->aborted = ap->connected = 0;
  a->useV4 = a->useV6 = 0;
  a->shutDown = 0;
  ap->ssl = nullptr;
  ap->stream = nullptr;
  ap->sender = ap->spareSender = nullptr;
  ap->recvDeadline = 0;
  ap->stallMs = 0;
  ap->quietHangUp = 0;
  ap->sendStallMs = ap->sendStalled = 0;
  ap->maxRecv = largestReceive();
  int rc = loadSocketFunctions(a);
  if (rc != 0) return rc;
  if (nonBlockingFlag == 1 && !TEST_DISABLE_NONBLOCKING.set && hasSocket(listener) &&
      !listener->sockFns.nonBlocking) {
    rc = switchNonBlocking(listener);
    if (rc != 0) {
      TcpAbort(listener);
      return rc;
    }
  }
  setPollDelay(lp);
  unsigned minutes =
      TEST_ACCEPTDURATIONTIME.set ? TEST_ACCEPTDURATIONTIME.value : kAcceptLimitMinutes;
  void* duration = dsCreateTimer();
  dsStartTimer(duration, minutes * 60);
  // A timer starts its period again when it pops: the expiry is latched.
  bool durationOver = false;
  auto overLimit = [&]() {
    if (!durationOver && dsHasTimerPopped(duration)) durationOver = true;
    return durationOver;
  };
  void* wait = nullptr;
  if (waitSeconds != 0) {
    wait = dsCreateTimer();
    dsStartTimer(wait, waitSeconds);
  }
  struct TimerRelease {
    void* a;
    void* b;
    ~TimerRelease() {
      dsDestroyTimer(a);
      dsDestroyTimer(b);
    }
  } release{duration, wait};

  bool v6 = listener->useV6 != 0;
  sockaddr_in peer4{};
  sockaddr_in6 peer6{};
  int fd = -1;
  bool reported = false;
  auto acceptOnce = [&]() {
    socklen_t l4 = sizeof peer4, l6 = sizeof peer6;
    fd = listener->sockFns.tcpAccept(listener, a, &peer4, &l4, &peer6, &l6);
    return psGetTcpErrno(listener);
  };
  for (;;) {
    if (overLimit()) {
      TRACE(TR_COMM, "TCP/IP received errno %d trying to accept connection from server.\n",
            listener->lastErrno);
      if (listener->lastErrno != EINTR) return RC_COMM_FAILURE;
    }
    int err = acceptOnce();
    if (fd >= 0) break;
    // The listen point was shut down or closed under the loop (acceptorStop,
    // acceptorTerm): retrying would spin on an endpoint that takes no more.
    if (err == EBADF || err == EINVAL) return RC_FINISHED;
    if (err == EAGAIN) {
      void* key = dsCreateTimer();
      dsStartTimer(key, 1);
      int result = 1;  // 1: go on waiting
      while (fd < 0 && result == 1 && !overLimit()) {
        if (wait != nullptr && dsHasTimerPopped(wait)) {
          TRACE(TR_COMM, "TcpAcceptInbound: Acceptor timer expired, waitTime  %u\n", waitSeconds);
          result = RC_TCP_ACCEPT_TIMEOUT;
          break;
        }
        if (psIsSocketReady(listener, sessReceiving, lp->pollSec, lp->pollMs, 0)) {
          err = acceptOnce();
          if (fd >= 0) break;
          if (err != EAGAIN) break;
        }
        SwitchProcess(0);
        psThreadDelay(1000);
        if (dsHasTimerPopped(key)) {
          int k = keyReader.load()();
          if (k == 'q' || k == 'Q') {
            nlprintf(kMsgQuitConfirm);
            int k2 = keyReader.load()();
            if (k2 == 'q' || k2 == 'Q') {
              TcpClose(listener);
              result = RC_ABORT;
              break;
            }
            nlprintf(kMsgQuitDeclined);
          }
        }
      }
      dsDestroyTimer(key);
      if (result != 1) return result;
      if (fd >= 0) break;
      if (err == EAGAIN) continue;
    }
    if (err == EIO) {
      OSStringError holder;
      TRLOG(TR_COMM,
            "TCP/IP received a permanent error(errno %d)%s while trying to accept a connection "
            "from the server.\n",
            err, errorText(holder, err));
      return RC_ABORT;
    }
    if (err == 0 || err == EINTR || err == EAGAIN) continue;
    if (!reported) {
      TRLOG(TR_COMM, "TCP/IP received rc %d trying to accept connection from server.\n", err);
      reported = true;
    }
    if (err == ENETDOWN) return RC_COMM_FAILURE;
  }
  (v6 ? a->sockV6 : a->sockV4) = fd;
  (v6 ? a->useV6 : a->useV4) = 1;
  ap->connected = 1;
  ap->buffSize = buffSizeOf(a);
  ap->outBuf = static_cast<unsigned char*>(rvqMalloc(ap->buffSize, trSrcFile, __LINE__));
  if (ap->outBuf == nullptr) {
    logMessage(kMsgNoMemory);
    return RC_NO_MEMORY;
  }
  ap->fill = 0;
  ap->inBuf = nullptr;
  ap->inStart = ap->inEnd = 0;
  if (ap->mutex == nullptr) ap->mutex = pkCreateMutex();
  setPollDelay(ap);
  ap->port = ntohs(v6 ? peer6.sin6_port : peer4.sin_port);
  return 0;
}

bool isDotted(const char* text) {
  in_addr a;
  return text[0] != '\0' && inet_pton(AF_INET, text, &a) == 1;
}

// The numeric text of the first IPv6 address of name (the local host name
// when empty): 1, or 0 with the endpoint aborted.
int v6NumericAddress(Comm_p* c, const char* name, char* out) {
  char host[256];
  if (name == nullptr || name[0] == '\0') {
    if (gethostname(host, sizeof host) != 0) {
      TcpAbort(c);
      return 0;
    }
    host[sizeof host - 1] = '\0';
    name = host;
  }
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int gai = getaddrinfo(name, nullptr, &hints, &list);
  if (gai != 0) {
    nlprintf(kMsgLookupFailed, name, gai, gai_strerror(gai));
    TcpAbort(c);
    return 0;
  }
  char text[NI_MAXHOST];
  int rc =
      getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(list);
  if (rc != 0) return 0;
  snprintf(out, 65, "%.64s", text);
  return 1;
}

int peerOrLocalText(Comm_p* c, bool peer, char* out) {
  sockaddr_storage ss{};
  sockaddr_in a4{};
  socklen_t len = sizeof ss;
  int rc = peer ? c->sockFns.tcpGetpeername(c, reinterpret_cast<sockaddr*>(&a4), &len, &ss)
                : c->sockFns.tcpGetsockname(c, &a4, &len, &ss);
  if (rc != 0) return 0;
  const sockaddr* sa =
      c->useV6 ? reinterpret_cast<sockaddr*>(&ss) : reinterpret_cast<sockaddr*>(&a4);
  socklen_t salen = c->useV6 ? len : static_cast<socklen_t>(sizeof a4);
  char text[NI_MAXHOST];
  if (getnameinfo(sa, salen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return 0;
  snprintf(out, 65, "%.64s", text);
  return 1;
}

int commonValue(Comm_p* c, int id, char* out, bool* handled) {
  *handled = true;
  if (id == TCP_PORT_STRING) {
    memset(out, 0, 32);
    snprintf(out, 32, "%u", priv(c)->port);
    return 1;
  }
  if (id == TCP_SSL_CONN_INFO) return 0;  // no secure socket is ever made
  *handled = false;
  return 0;
}

}  // namespace

int TcpInit(int method) {
  tcpGlobal = tcpGlobalData_t{};
  psTcpInit(&tcpGlobal, method);
  return 0;
}

int TcpEnd(int) {
  SSLsock::globalCleanup();
  psTcpEnd(&tcpGlobal);
  return 0;
}

int GetHostnameOrNumber(Comm_p* c, char* name, int* addr) {
  if (name != nullptr && name[0] != '\0') {
    in_addr_t a = c->sockFns.inetAddr(name);
    // The all-ones address is also inet_addr's failure value: look it up.
    if (a != INADDR_NONE) {
      *addr = static_cast<int>(a);
      return 0;
    }
  }
  void* timer = dsCreateTimer();
  dsStartTimer(timer, kConnectLimitSeconds);
  int rc = -1;
  for (;;) {
    errno = 0;
    if (c->sockFns.tcpGethostbyname(c, name, addr) == 0) {
      rc = 0;
      break;
    }
    int err = errno;
    if (err != ENOENT || dsHasTimerPopped(timer)) {
      TRACE(TR_COMM, "GetHostnameOrNumber(): gethostbyname(): errno = %d.\n", err);
      break;
    }
    psThreadDelay(1000);
  }
  dsDestroyTimer(timer);
  return rc;
}

void SetSocketOptions(Comm_p* c) {
  tcpCommInfo_t* s = settings(c);
  SocketFunctions& f = c->sockFns;
  bool failed = false;
  int on = 1;
  if (f.tcpSetsockopt(c, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) failed = true;
  if (s->debug != 0 && f.tcpSetsockopt(c, SOL_SOCKET, SO_DEBUG, &s->debug, sizeof s->debug) != 0)
    failed = true;
  if (s->noDelay != 0 && f.tcpSetsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    failed = true;
  int sndBuf = 0, rcvBuf = 0;
  socklen_t len = sizeof(int);
  if (s->windowSize != 0) {
    int w = s->windowSize;
    f.tcpSetsockopt(c, SOL_SOCKET, SO_SNDBUF, &w, sizeof w);
    f.tcpGetsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndBuf, &len);
    f.tcpSetsockopt(c, SOL_SOCKET, SO_RCVBUF, &w, sizeof w);
    len = sizeof(int);
    f.tcpGetsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvBuf, &len);
    if (sndBuf < w || rcvBuf < w) {
      logMessage(kMsgWindowSize, w / 1024, rcvBuf / 1024);
      TRACE(TR_CONFIG, "SetSocketOptions(): window size %d not granted, %d given\n", w, rcvBuf);
    }
  }
  len = sizeof(int);
  f.tcpGetsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndBuf, &len);
  len = sizeof(int);
  f.tcpGetsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvBuf, &len);
  TRACE(TR_COMM, "SetSocketOptions(): tcp_sendbuffsize(%d), tcp_recvbuffsize(%d)\n", sndBuf,
        rcvBuf);
  if (failed) TRLOG(TR_COMM, "SetSocketOptions(): setsockopt failed on one or more options\n");
  if (f.tcpSetsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
    TRACE(TR_COMM, "SetSocketOptions(): SO_KEEPALIVE not set\n");
}

void traceStructAddrInfo(addrinfo* list) {
  if (!TR_COMM) return;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char flags[64] = "";
    if (ai->ai_flags & AI_PASSIVE) strcat(flags, "AI_PASSIVE ");
    if (ai->ai_flags & AI_CANONNAME) strcat(flags, "AI_CANONNAME ");
    if (ai->ai_flags & AI_NUMERICHOST) strcat(flags, "AI_NUMERICHOST ");
    const char* fam = ai->ai_family == AF_INET    ? "PF_INET"
                      : ai->ai_family == AF_INET6 ? "PF_INET6"
                                                  : "PF_UNSPEC";
    char addr[NI_MAXHOST] = "";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, addr, sizeof addr, nullptr, 0, NI_NUMERICHOST);
    TRACE(TR_COMM,
          "ai_flags %s, ai_family %s, ai_socktype %d, ai_protocol %d, ai_addrlen %u, "
          "ai_canonname %s, address %s\n",
          flags, fam, ai->ai_socktype, ai->ai_protocol, static_cast<unsigned>(ai->ai_addrlen),
          ai->ai_canonname != nullptr ? ai->ai_canonname : "null", addr);
    if (ai->ai_next != nullptr) TRACE(TR_COMM, "Next Addrinfo\n");
  }
}

int TcpOpen(Comm_p* comm) {
  comm->getValue = TcpGetValue;
  return openWith(comm, tcpOpenAttempt, false);
}

int v6TcpOpen(Comm_p* comm) {
  comm->getValue = v6TcpGetValue;
  return openWith(comm, v6OpenAttempt, true);
}

namespace {

// Hands out up to length bytes of the read-ahead: the count taken.
unsigned takeReadAhead(TcpPriv* p, unsigned char* buf, unsigned length) {
  unsigned n = p->inEnd - p->inStart;
  if (n == 0) return 0;
  if (n > length) n = length;
  memcpy(buf, p->inBuf + p->inStart, n);
  p->inStart += n;
  if (p->inStart == p->inEnd) p->inStart = p->inEnd = 0;
  return n;
}

// Sends what is buffered before a read waits for an answer: 0 or the flush's
// code. The buffer is looked at under the endpoint's lock, as a writer on
// another thread fills it under that lock.
int flushBeforeRead(Comm_p* c) {
  TcpPriv* p = priv(c);
  EndpointHold hold(p->mutex);
  if (p->outBuf != nullptr && p->fill > 0) return flushLocked(c, nullptr, 0);
  return 0;
}

// Milliseconds a read may still wait for its next byte under the stall
// bound (0 once it passed), -1 without one.
int64_t stallLeft(const TcpPriv* p) {
  if (p->stallMs <= 0) return -1;
  const int64_t left = p->stallSince + p->stallMs - steadyMs();
  return left > 0 ? left : 0;
}

// A byte came: the stall bound counts from now.
void noteProgress(TcpPriv* p) {
  if (p->stallMs > 0) p->stallSince = steadyMs();
}

bool timeBound(const TcpPriv* p) { return p->recvDeadline != 0 || p->stallMs > 0; }

// True without a receive deadline or stall bound, else when something can
// be read before the nearer of them, or is there to be read already once it
// passed (a connection that waited for its session thread sent its verb in
// time). *byStall: whether the stall bound was the nearer one.
bool readableInTime(Comm_p* c, bool* byStall) {
  const TcpPriv* p = priv(c);
  int64_t left = stallLeft(p);
  *byStall = left >= 0;
  if (p->recvDeadline != 0) {
    const int64_t toDeadline = std::max<int64_t>(p->recvDeadline - steadyMs(), 0);
    if (left < 0 || toDeadline < left) {
      left = toDeadline;
      *byStall = false;
    }
  }
  if (left < 0) return true;
  return psIsSocketReady(c, sessReceiving, static_cast<int>(left / 1000),
                         static_cast<int>(left % 1000), 0) == 1;
}

// One receive of 1 to length bytes into buf. The receive is tried first and
// the readiness wait made only when a non-blocking socket has nothing yet:
// a wait before every receive costs a system call per verb piece. The
// count, or 0 / -1 with message 1005 logged; *outRc -58 when aborted, 964
// when the stall bound passed (nothing logged).
int receiveSome(Comm_p* c, unsigned char* buf, unsigned length, int* outRc) {
  int err = 0;
  ssize_t n = -1;
  for (;;) {
    if (isAborted(c)) {
      *outRc = RC_COMM_ABORTED;
      return -1;
    }
    if (!hasSocket(c)) {
      err = EBADF;
      break;
    }
    bool byStall = false;
    if (!readableInTime(c, &byStall)) {
      // The peer's time is over: the end of a connection, not a fault to log.
      TRACE(TR_COMM, "receiveSome: nothing received on socket %d in time\n", socketOf(c));
      c->lastErrno = ETIMEDOUT;
      errno = ETIMEDOUT;
      // The stall bound is told apart from the deadline: its peer began a
      // message and did not finish it.
      if (byStall) *outRc = RC_TIMED_OUT;
      return -1;
    }
    n = c->sockFns.tcpRecv(c, buf, length, 0);
    err = psGetTcpErrno(c);
    if (n > 0) {
      noteProgress(priv(c));
      // The kernel leaves its quick-acknowledge mode again once this side
      // answers: it is asked for again after every read.
      if (settings(c)->quickAck != 0) {
        const int on = 1;
        c->sockFns.tcpSetsockopt(c, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      }
      return static_cast<int>(n);
    }
    if (n == 0) {
      err = ECONNRESET;
      break;
    }
    if (err == EINTR) {
      // The program ends on the interrupt that broke the wait off.
      if (psCommInterruptPending()) {
        TRACE(TR_COMM, "receiveSome: receive on socket %d given up for an interrupt\n",
              socketOf(c));
        c->lastErrno = EINTR;
        *outRc = RC_COMM_ABORTED;
        return -1;
      }
      continue;
    }
    if (err != EAGAIN && err != EINPROGRESS) break;
    // A bounded wait is made at the top again, with what is left of it.
    if (timeBound(priv(c))) continue;
    if (!psIsSocketReady(c, sessReceiving, 0, 0, 1)) {
      err = psGetTcpErrno(c);
      if (err == EAGAIN || err == EINPROGRESS) err = ECONNRESET;
      n = -1;
      break;
    }
  }
  c->lastErrno = err;
  OSStringError holder;
  if (priv(c)->quietHangUp && (err == ECONNRESET || err == EPIPE))
    TRACE(TR_COMM, "receiveSome: the peer of socket %d hung up: %s\n", socketOf(c),
          errorText(holder, err));
  else
    logMessage(kMsgRecvFailed, socketOf(c), err, errorText(holder, err));
  errno = err;
  return n == 0 ? 0 : -1;
}

bool haveReadAhead(TcpPriv* p) {
  if (p->inBuf == nullptr) {
    p->inBuf = static_cast<unsigned char*>(rvqMalloc(kReadAhead, trSrcFile, __LINE__));
    p->inStart = p->inEnd = 0;
  }
  return p->inBuf != nullptr;
}

// Starts a stream's thread into *thread, which stays unjoinable when no
// thread could be made. Signals stay with the threads that wait for them.
template <class Stream>
void startStreamThread(std::thread* thread, void (*run)(Comm_p*, Stream*), Comm_p* c, Stream* s) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    *thread = std::thread(run, c, s);
  } catch (...) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The rings of receivers that ended wait here for the next receiver rather
// than going back to the system: a verb read in place (TcpReadInPlace) stays
// readable memory after its stream and even its connection are gone, until a
// later stream fills the ring again, and a restore that streams every batch
// does not fault in a new ring each time. Never freed: there are never more
// rings than streams ever received at once.
struct RingPool {
  std::mutex mu;
  std::vector<unsigned char*> spare;
};
RingPool& ringPool() {
  static RingPool* pool = new RingPool;
  return *pool;
}

// The receiving side of a stream: the thread fills ring[start + held, ...)
// while the reader empties ring[start, start + held). Each side touches only
// its own part outside the lock. The first lent bytes of the reader's part
// were read in place: they stay until the reader's next read that takes the
// lock. Only the reader changes start and lent, and seen is the reader's
// alone: the bytes from start it last found held, which it may read in
// place without the lock (the receiver only ever adds to them).
struct StreamReceiver : StreamRing {
  int err = 0;  // once ended: why (0: it was stopped)
  bool readerWaits = false;
  bool receiverWaits = false;
  unsigned lent = 0;
  unsigned seen = 0;

  ~StreamReceiver() {
    if (!ring) return;
    RingPool& pool = ringPool();
    std::lock_guard<std::mutex> lk(pool.mu);
    pool.spare.push_back(ring.release());
  }
  // A pooled ring or a new one, and the wake-up descriptor.
  bool make() {
    {
      RingPool& pool = ringPool();
      std::lock_guard<std::mutex> lk(pool.mu);
      if (!pool.spare.empty()) {
        ring.reset(pool.spare.back());
        pool.spare.pop_back();
      }
    }
    if (!ring) ring.reset(new (std::nothrow) unsigned char[kStreamRing]);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return ring && wakeFd >= 0;
  }
};

// Gives the bytes read in place back to the ring; with the lock held.
void releaseLent(StreamReceiver* s) {
  if (s->lent == 0) return;
  s->start = (s->start + s->lent) % kStreamRing;
  s->held -= s->lent;
  s->seen = s->seen > s->lent ? s->seen - s->lent : 0;
  s->lent = 0;
  if (s->receiverWaits && kStreamRing - s->held >= kStreamWakeRoom) {
    s->receiverWaits = false;
    s->cv.notify_all();
  }
}

void receiveStream(Comm_p* c, StreamReceiver* s) {
  pthread_setname_np(pthread_self(), "Stream Receive");
  TcpPriv* p = priv(c);
  const int sock = socketOf(c);
  unsigned most = kStreamMaxReceive;
  if (p->maxRecv > 0 && p->maxRecv < most) most = p->maxRecv;
  int err = 0;
  for (;;) {
    unsigned tail, room;
    {
      std::unique_lock<std::mutex> lk(s->mu);
      while (!s->stopping && kStreamRing - s->held < kStreamMinRoom) {
        s->receiverWaits = true;
        s->cv.wait(lk);
      }
      s->receiverWaits = false;
      if (s->stopping) break;
      tail = (s->start + s->held) % kStreamRing;
      room = std::min({kStreamRing - s->held, kStreamRing - tail, most});
    }
    // The receive is tried first: while the peer keeps ahead, a wait before
    // every receive would only cost a system call each. Only a socket with
    // nothing yet is waited for, together with the stop's wake-up.
    ssize_t n = c->sockFns.tcpRecv(c, s->ring.get() + tail, room, MSG_DONTWAIT);
    if (n < 0) {
      const int e = psGetTcpErrno(c);
      if (e == EAGAIN || e == EWOULDBLOCK) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (fds[1].revents != 0) break;
        continue;
      }
    }
    if (n > 0) {
      std::lock_guard<std::mutex> lk(s->mu);
      s->held += static_cast<unsigned>(n);
      if (s->readerWaits) {
        s->readerWaits = false;
        s->cv.notify_all();
      }
      continue;
    }
    if (n == 0) {
      err = ECONNRESET;
      break;
    }
    int e = psGetTcpErrno(c);
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) continue;
    err = e != 0 ? e : ECONNRESET;
    break;
  }
  std::lock_guard<std::mutex> lk(s->mu);
  s->err = s->stopping ? 0 : err;
  s->ended = true;
  s->cv.notify_all();
}

void stopStream(StreamReceiver* s) {
  {
    std::lock_guard<std::mutex> lk(s->mu);
    s->stopping = true;
    s->cv.notify_all();
  }
  s->wake();
  if (s->thread.joinable()) s->thread.join();
}

void dropStream(TcpPriv* p) {
  StreamReceiver* s = p->stream;
  if (s == nullptr) return;
  stopStream(s);
  delete s;
  p->stream = nullptr;
}

void dropSender(Comm_p* c) {
  TcpPriv* p = priv(c);
  if (p->sender != nullptr) {
    stopSender(p->sender, isAborted(c));
    delete p->sender;
    p->sender = nullptr;
  }
  if (p->spareSender != nullptr) {
    // A kept thread holds nothing: it ends at once.
    if (p->spareSender->thread.joinable()) stopSender(p->spareSender, isAborted(c));
    delete p->spareSender;
    p->spareSender = nullptr;
  }
}

// With s->mu held in lk: waits for the receiver to hold more or end; false
// once the stall bound passed first (the stream stays: the connection's
// close ends it). The receiver notes its own errors in the endpoint
// meanwhile: this one goes by the return alone.
bool waitForStream(Comm_p* c, StreamReceiver* s, std::unique_lock<std::mutex>& lk) {
  const int64_t left = stallLeft(priv(c));
  const unsigned held = s->held;
  s->readerWaits = true;
  if (left < 0)
    s->cv.wait(lk);
  else if (left > 0)
    s->cv.wait_for(lk, std::chrono::milliseconds(left));
  s->readerWaits = false;
  if (s->held != held) {
    noteProgress(priv(c));
    return true;
  }
  if (s->ended || isAborted(c) || stallLeft(priv(c)) != 0) return true;
  TRACE(TR_COMM, "TcpRead: nothing more received on socket %d in time\n", socketOf(c));
  return false;
}

// What the reader of a stream gets: the bytes, the end of a stopped stream
// (its receiver gone, every byte taken: the socket is read directly again) or
// a failure.
enum class StreamTake { got, drained, failed };

// Takes up to length bytes into buf, at least one (or all of them when
// whole), waiting for the thread while nothing is held. *rc is the read's
// code on failure.
StreamTake takeStream(Comm_p* c, unsigned char* buf, unsigned length, bool whole, unsigned* got,
                      int* rc) {
  TcpPriv* p = priv(c);
  StreamReceiver* s = p->stream;
  int err = 0;
  {
    std::unique_lock<std::mutex> lk(s->mu);
    releaseLent(s);
    for (;;) {
      if (isAborted(c)) {
        *rc = RC_COMM_ABORTED;
        return StreamTake::failed;
      }
      if (*got == length || (!whole && *got > 0)) return StreamTake::got;
      if (s->held == 0) {
        if (s->ended) break;
        if (!waitForStream(c, s, lk)) {
          *rc = RC_TIMED_OUT;
          return StreamTake::failed;
        }
        continue;
      }
      noteProgress(p);
      unsigned n = std::min({length - *got, s->held, kStreamRing - s->start});
      memcpy(buf + *got, s->ring.get() + s->start, n);
      s->start = (s->start + n) % kStreamRing;
      s->held -= n;
      s->seen = s->held;
      *got += n;
      if (s->receiverWaits && kStreamRing - s->held >= kStreamWakeRoom) {
        // Once: until it runs again, later reads would only wake it twice.
        s->receiverWaits = false;
        s->cv.notify_all();
      }
    }
    err = s->err;
  }
  if (err == 0) {
    // Stopped and emptied: the rest comes from the socket.
    dropStream(p);
    return StreamTake::drained;
  }
  // The failure is told once, as a receive's would be; later reads find it
  // on the socket themselves.
  dropStream(p);
  c->lastErrno = err;
  OSStringError holder;
  logMessage(kMsgRecvFailed, socketOf(c), err, errorText(holder, err));
  errno = err;
  *rc = RC_COMM_FAILURE;
  return StreamTake::failed;
}

}  // namespace

int TcpReadAvailable(Comm_p* c, unsigned char* buf, unsigned length, int* outRc) {
  TcpPriv* p = priv(c);
  *outRc = 0;
  if (!p->connected || !hasSocket(c))
    TRACE(TR_COMM, "TcpReadAvailable: Warning - protocol violation, session not open\n");
  int flushRc = flushBeforeRead(c);
  if (flushRc != 0) {
    *outRc = flushRc;
    return -1;
  }
  if (p->stream != nullptr && length > 0) {
    unsigned got = 0;
    StreamTake t = takeStream(c, buf, length, false, &got, outRc);
    if (t == StreamTake::failed) return -1;
    if (t == StreamTake::got) return static_cast<int>(got);
  }
  if (p->inBuf != nullptr && p->inEnd > p->inStart) {
    if (isAborted(c)) {
      *outRc = RC_COMM_ABORTED;
      return -1;
    }
    return static_cast<int>(takeReadAhead(p, buf, length));
  }
  return receiveSome(c, buf, length, outRc);
}

int TcpReadInPlace(Comm_p* c, unsigned length, int take, unsigned char** at) {
  TcpPriv* p = priv(c);
  StreamReceiver* s = p->stream;
  if (s == nullptr || length == 0 || length > kStreamRing / 2) return 0;
  // The peer may wait for what was written before it answers.
  if (flushBeforeRead(c) != 0) return 0;
  if (isAborted(c)) return 0;
  // Bytes already seen held follow one another in the ring: they are read
  // where they lie without the lock, and those taken go back to the
  // receiver together at the next read that needs the lock.
  if (s->lent + length <= s->seen && s->lent < kStreamLendMax &&
      s->start + s->lent + length <= kStreamRing) {
    *at = s->ring.get() + s->start + s->lent;
    if (take) {
      s->lent += length;
      traceData("TcpReadInPlace: received", *at, length);
    }
    return 1;
  }
  std::unique_lock<std::mutex> lk(s->mu);
  releaseLent(s);
  for (;;) {
    if (isAborted(c) || s->start + length > kStreamRing) {
      s->seen = 0;
      return 0;
    }
    if (s->held >= length) break;
    if (s->ended) {
      s->seen = 0;
      return 0;
    }
    if (!waitForStream(c, s, lk)) {
      s->seen = 0;
      return -1;
    }
  }
  s->seen = s->held;
  *at = s->ring.get() + s->start;
  if (take) {
    s->lent = length;
    lk.unlock();
    traceData("TcpReadInPlace: received", *at, length);
  }
  return 1;
}

int TcpRead(Comm_p* c, unsigned char* buf, unsigned length) {
  TcpPriv* p = priv(c);
  unsigned got = 0;
  if (length > 0 && p->stream != nullptr) {
    int rc = flushBeforeRead(c);
    if (rc != 0) return rc;
    // Bytes already seen held are copied out without the lock and go back
    // to the receiver with those read in place (TcpReadInPlace).
    StreamReceiver* s = p->stream;
    if (!isAborted(c) && s->lent + length <= s->seen && s->lent < kStreamLendMax &&
        s->start + s->lent + length <= kStreamRing) {
      memcpy(buf, s->ring.get() + s->start + s->lent, length);
      s->lent += length;
      traceData("TcpRead: received", buf, length);
      return 0;
    }
    StreamTake t = takeStream(c, buf, length, true, &got, &rc);
    if (t == StreamTake::failed) return rc;
    if (t == StreamTake::got) {
      traceData("TcpRead: received", buf, length);
      return 0;
    }
  }
  if (length > 0 && p->inBuf != nullptr && p->inEnd > p->inStart) {
    // Bytes read ahead are handed out on the same terms as received ones:
    // what is buffered for sending leaves first, an aborted endpoint gets
    // nothing.
    int rc = flushBeforeRead(c);
    if (rc != 0) return rc;
    if (isAborted(c)) return RC_COMM_ABORTED;
    got = takeReadAhead(p, buf, length);
  }
  while (got < length) {
    unsigned ask = length - got;
    if (ask > p->maxRecv && p->maxRecv > 0) ask = p->maxRecv;
    // A short read fills the read-ahead with as much as one receive brings;
    // a long one lands where it belongs without a copy.
    bool direct = ask >= kReadAhead || !haveReadAhead(p);
    unsigned char* into = buf + got;
    if (!direct) {
      into = p->inBuf;
      ask = p->maxRecv > 0 && p->maxRecv < kReadAhead ? p->maxRecv : kReadAhead;
    }
    int out = 0;
    int n = TcpReadAvailable(c, into, ask, &out);
    if (out != 0) return out;
    if (isAborted(c)) return RC_COMM_ABORTED;
    if (n == 0) return RC_COMM_FAILURE;
    if (n < 0) {
      if (errno == EINTR) continue;
      return RC_COMM_FAILURE;
    }
    if (direct) {
      got += static_cast<unsigned>(n);
    } else {
      p->inStart = 0;
      p->inEnd = static_cast<unsigned>(n);
      got += takeReadAhead(p, buf + got, length - got);
    }
  }
  traceData("TcpRead: received", buf, length);
  return 0;
}

// While a thread sends the stream, small writes gather in the output buffer
// and leave with the next write that does not fit there, in one send, or
// with the next flush, read or stop of the thread: a verb of a few hundred
// bytes between two data verbs costs no send of its own.
int gatherOrQueue(Comm_p* c, const iovec* parts, int count) {
  TcpPriv* p = priv(c);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  if (total == 0) return senderState(c);
  if (total <= kDirectSendAbove && total <= p->buffSize - p->fill) {
    for (int i = 0; i < count; ++i) {
      memcpy(p->outBuf + p->fill, parts[i].iov_base, parts[i].iov_len);
      p->fill += static_cast<unsigned>(parts[i].iov_len);
    }
    return senderState(c);
  }
  return queueGathered(c, parts, count);
}

// Sends the run directly, waiting while the socket is full (within the
// stall bound); 0, -50 or -58.
int sendRunAll(Comm_p* c, SendRun& run) {
  int64_t movedAt = priv(c)->sendStallMs > 0 ? steadyMs() : 0;
  while (!run.empty()) {
    if (isAborted(c)) return RC_COMM_ABORTED;
    if (priv(c)->sendStalled) return RC_COMM_FAILURE;
    ssize_t n = sendSome(c, run, sendFlags(c));
    int err = psGetTcpErrno(c);
    if (n > 0) {
      traceSent(run, n);
      run.advance(static_cast<size_t>(n));
      if (movedAt != 0) movedAt = steadyMs();
      continue;
    }
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EINPROGRESS) && hasSocket(c)) {
      if (roomToSend(c, movedAt)) continue;
      return RC_COMM_FAILURE;
    }
    OSStringError holder;
    TRACE(TR_COMM, "message %d: send on socket %d failed, errno %d, %s\n", kMsgSendFailed,
          socketOf(c), err, errorText(holder, err));
    return RC_COMM_FAILURE;
  }
  return 0;
}

int TcpWrite(Comm_p* c, unsigned char* buf, unsigned length) {
  TcpPriv* p = priv(c);
  EndpointHold hold(p->mutex);
  if (!p->connected) TRACE(TR_COMM, "TcpWrite: Warning - session not open\n");
  if (p->outBuf == nullptr) return RC_COMM_FAILURE;
  if (p->sender != nullptr) {
    const iovec one{buf, length};
    return gatherOrQueue(c, &one, 1);
  }
  if (length <= kDirectSendAbove) {
    unsigned done = 0;
    while (done < length) {
      if (p->fill == p->buffSize) {
        int rc = TcpFlush(c, nullptr, 0);
        if (rc != 0) return rc;
      }
      unsigned n = length - done;
      if (n > p->buffSize - p->fill) n = p->buffSize - p->fill;
      memcpy(p->outBuf + p->fill, buf + done, n);
      p->fill += n;
      done += n;
    }
    return 0;
  }
  // The buffered bytes and then the data in chunks of buffer-size bytes go
  // out as one run, each send taking as much of it as the socket does: a
  // send per chunk costs a system call each and makes the kernel cut the
  // stream into short segments at every chunk.
  if (p->fill > 0)
    TRACE(TR_COMMDETAIL, "TcpWrite: flush existing data on socket %d.\n", socketOf(c));
  TRACE(TR_COMMDETAIL, "TcpWrite: flush %d bytes in tcpBuffSize(%d) chunks on socket %d.\n",
        static_cast<int>(length), static_cast<int>(p->buffSize), socketOf(c));
  SendRun run({p->outBuf, p->fill}, nullptr, 0);
  run.addChunks(buf, length, p->buffSize);
  p->fill = 0;
  return sendRunAll(c, run);
}

int TcpWriteParts(Comm_p* c, const iovec* parts, int count) {
  TcpPriv* p = priv(c);
  EndpointHold hold(p->mutex);
  if (!p->connected) TRACE(TR_COMM, "TcpWrite: Warning - session not open\n");
  if (p->outBuf == nullptr) return RC_COMM_FAILURE;
  if (p->sender != nullptr) return gatherOrQueue(c, parts, count);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  if (total <= p->buffSize - p->fill) {
    for (int i = 0; i < count; ++i) {
      memcpy(p->outBuf + p->fill, parts[i].iov_base, parts[i].iov_len);
      p->fill += static_cast<unsigned>(parts[i].iov_len);
    }
    return 0;
  }
  SendRun run({p->outBuf, p->fill}, parts, count);
  p->fill = 0;
  return sendRunAll(c, run);
}

int TcpFlush(Comm_p* c, unsigned char* buf, unsigned length) {
  EndpointHold hold(priv(c)->mutex);
  return flushLocked(c, buf, length);
}

int TcpClose(Comm_p* c) {
  TcpPriv* p = priv(c);
  if (!p->connected && !c->useV4 && !c->useV6)
    TRACE(TR_COMM, "TcpClose: endpoint neither open nor connected\n");
  if (!isAborted(c) && p->outBuf != nullptr && p->fill > 0) TcpFlush(c, nullptr, 0);
  // The stream's threads use the socket: they end before the socket does,
  // the sending one after what it holds unless aborted.
  dropStream(p);
  dropSender(c);
  if (c->sockV4 != -1 || c->sockV6 != -1) {
    SSLsock::delSock(p->ssl);
    p->ssl = nullptr;
    if (c->sockFns.loaded) c->sockFns.tcpClosesocket(c);
    if (!p->quietClose) TRACE(TR_COMM, "TcpClose: sockets closed\n");
  }
  c->sockV4 = c->sockV6 = -1;
  c->useV4 = c->useV6 = 0;
  c->sockFns.nonBlocking = 0;
  freeAddrList(c);
  if (p->outBuf != nullptr) rvqFree(p->outBuf, trSrcFile, __LINE__);
  p->outBuf = nullptr;
  p->fill = 0;
  // Nothing reads the socket but this method: bytes still read ahead end
  // with the connection they came on.
  if (p->inBuf != nullptr) rvqFree(p->inBuf, trSrcFile, __LINE__);
  p->inBuf = nullptr;
  p->inStart = p->inEnd = 0;
  p->connected = 0;
  if (p->mutex != nullptr) pkDestroyMutex(p->mutex);
  p->mutex = nullptr;
  return 0;
}

namespace {

// A stopped stream still holds bytes: those lent to its reader (read in
// place, given back at its next read that takes the lock) and perhaps some
// not read yet. The next stream goes on in the same ring after them, its
// thread started again; the old bytes keep their place and their order.
// Left alone, the stream would stay until its reader's next locked read
// emptied it, and the socket would be read by the reader itself meanwhile.
int restartStream(Comm_p* c, StreamReceiver* s) {
  if (s->thread.joinable()) return 0;  // already receiving
  {
    std::lock_guard<std::mutex> lk(s->mu);
    // An end the thread met stays for the reads to meet.
    if (s->err != 0) return 0;
    s->stopping = s->ended = false;
    s->readerWaits = s->receiverWaits = false;
  }
  // The stop's wake-up would end the new thread's first wait.
  uint64_t v;
  while (read(s->wakeFd, &v, sizeof v) > 0) {
  }
  startStreamThread(&s->thread, receiveStream, c, s);
  if (!s->thread.joinable()) {
    std::lock_guard<std::mutex> lk(s->mu);
    s->stopping = s->ended = true;
    return 0;
  }
  TRACE(TR_COMMDETAIL, "TcpStreamReceive: socket %d received by its thread again\n", socketOf(c));
  return 1;
}

}  // namespace

int TcpStreamReceive(Comm_p* c, int on) {
  TcpPriv* p = priv(c);
  if (!on) {
    StreamReceiver* s = p->stream;
    if (s == nullptr) return 0;
    stopStream(s);
    // Bytes it took stay for the reads to come; the last of them drops it.
    // An end it met is met again by the socket's next receive.
    bool empty;
    {
      std::lock_guard<std::mutex> lk(s->mu);
      empty = s->held == 0;
    }
    if (empty) dropStream(p);
    return 0;
  }
  // The secure-socket layer keeps one state for both directions: its
  // endpoints are read by their callers alone.
  if (p->ssl != nullptr || c->sslRequest || !hasSocket(c) || isAborted(c)) return 0;
  if (p->stream != nullptr) return restartStream(c, p->stream);
  auto* s = new (std::nothrow) StreamReceiver;
  if (s == nullptr) return 0;
  if (!s->make()) {
    delete s;
    return 0;
  }
  // What was read ahead comes first.
  if (p->inBuf != nullptr && p->inEnd > p->inStart) {
    s->held = p->inEnd - p->inStart;
    memcpy(s->ring.get(), p->inBuf + p->inStart, s->held);
    p->inStart = p->inEnd = 0;
  }
  startStreamThread(&s->thread, receiveStream, c, s);
  if (!s->thread.joinable()) {
    if (s->held > 0) {
      // Put back what was moved; the read-ahead buffer held it a moment ago.
      memcpy(p->inBuf, s->ring.get(), s->held);
      p->inEnd = s->held;
    }
    delete s;
    return 0;
  }
  p->stream = s;
  TRACE(TR_COMMDETAIL, "TcpStreamReceive: socket %d received by a thread of its own\n", socketOf(c));
  return 1;
}

int TcpStreamSend(Comm_p* c, int on) {
  TcpPriv* p = priv(c);
  EndpointHold hold(p->mutex);
  if (!on) {
    StreamSender* s = p->sender;
    if (s == nullptr) return 0;
    // What it holds goes first, and what was gathered for it; the writes
    // that follow go out directly.
    if (p->fill > 0) {
      if (isAborted(c))
        p->fill = 0;
      else
        queueGathered(c, nullptr, 0);
    }
    p->sender = nullptr;
    p->spareSender = s;
    if (!isAborted(c)) {
      // Once every byte it holds is sent the thread only waits for more and
      // leaves the socket to the writers: it stays for the next start.
      std::unique_lock<std::mutex> lk(s->mu);
      while (s->held != 0 && !s->ended && !isAborted(c)) {
        s->writerWaits = true;
        s->cv.wait(lk);
      }
      if (s->held == 0 && !s->ended) {
        s->start = 0;
        return 0;
      }
    }
    stopSender(s, isAborted(c));
    s->start = s->held = 0;
    s->stopping = s->discard = s->ended = false;
    s->rc = 0;
    uint64_t drained = 0;
    ssize_t r = read(s->wakeFd, &drained, sizeof drained);
    (void)r;
    return 0;
  }
  // As for the receiving thread: the secure layer's state is its caller's.
  if (p->sender != nullptr || p->ssl != nullptr || c->sslRequest || !hasSocket(c) ||
      isAborted(c) || p->outBuf == nullptr)
    return 0;
  // What is gathered leaves before anything the thread sends.
  if (p->fill > 0 && flushLocked(c, nullptr, 0) != 0) return 0;
  StreamSender* s = p->spareSender;
  p->spareSender = nullptr;
  if (s != nullptr && s->thread.joinable()) {
    // The thread of the last stop waits with nothing to send.
    p->sender = s;
    TRACE(TR_COMMDETAIL, "TcpStreamSend: socket %d sent by a thread of its own\n", socketOf(c));
    return 1;
  }
  if (s == nullptr) {
    s = new (std::nothrow) StreamSender;
    if (s == nullptr) return 0;
    if (!s->make()) {
      delete s;
      return 0;
    }
  }
  startStreamThread(&s->thread, sendStream, c, s);
  if (!s->thread.joinable()) {
    p->spareSender = s;
    return 0;
  }
  p->sender = s;
  TRACE(TR_COMMDETAIL, "TcpStreamSend: socket %d sent by a thread of its own\n", socketOf(c));
  return 1;
}

void TcpAbort(Comm_p* c) {
  priv(c)->aborted = 1;
  priv(c)->quietClose = 1;
  TcpClose(c);
}

int TcpInitInbound(Comm_p* c, int setOptions) {
  TcpPriv* p = priv(c);
  int rc = loadSocketFunctions(c);
  if (rc != 0) return rc;
  p->aborted = p->quietClose = p->connected = 0;
  c->shutDown = 0;
  int sock = c->sockFns.tcpSocket(c, AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    TRLOG(TR_COMM, "Error creating TCP/IP acceptor socket, errno = %d\n", psGetTcpErrno(c));
    return RC_COMM_FAILURE;
  }
  c->sockV4 = sock;
  c->useV4 = 1;
  c->sockV6 = -1;
  c->useV6 = 0;
  p->ssl = nullptr;
  p->outBuf = nullptr;
  int port = settings(c)->clientPort;
  for (;;) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = c->sockFns.hostToNetShort(static_cast<unsigned short>(port));
    if (c->sockFns.tcpBind(c, &a, sizeof a, nullptr, 0) == 0) break;
    int err = psGetTcpErrno(c);
    if (settings(c)->clientPort != kDefaultClientPort && err != EADDRINUSE) {
      fprintf(stderr, "TCP/IP Acceptor was unable to bind port %hd ", static_cast<short>(port));
      fprintf(stderr, "to the master socket.\n");
      return listenerFailed(c, "TcpInitInbound(): bind(): errno = %d\n", err);
    }
    TRACE(TR_COMM, "TCP/IP Acceptor was unable to bind port %d\n", port);
    if (port >= kLastPort) {
      fprintf(stderr, "TCP/IP Acceptor was unable to obtain a port \n");
      return listenerFailed(c, "TcpInitInbound(): bind(): errno = %d\n", err);
    }
    ++port;
    TRACE(TR_COMM, "Trying port number %d\n", port);
  }
  if (port != settings(c)->clientPort)
    TRACE(TR_COMM, "Obtained new port number on which to listen.\n");
  if (setOptions) SetSocketOptions(c);
  if (c->sockFns.tcpListen(c, kBacklog) != 0) {
    int err = psGetTcpErrno(c);
    printf("Error establishing queue length for TCP/IP acceptorsocket.\n");
    return listenerFailed(c, "TcpInitInbound(): listen(): errno = %d\n", err);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (c->sockFns.tcpGetsockname(c, &bound, &len, nullptr) == 0) {
    p->port = ntohs(bound.sin_port);
    TRACE(TR_COMM, "TCP Driver Ready for connections on Port %d \n", p->port);
  } else {
    TRLOG(TR_COMM, "TcpInitInbound(): getsockname(): errno=%d", psGetTcpErrno(c));
  }
  c->getValue = TcpGetValue;
  return 0;
}

int v6TcpInitInbound(Comm_p* c, int setOptions) {
  TcpPriv* p = priv(c);
  int rc = loadSocketFunctions(c);
  if (rc != 0) return rc;
  p->aborted = p->quietClose = p->connected = 0;
  c->shutDown = 0;
  p->ssl = nullptr;
  p->outBuf = nullptr;
  int port = settings(c)->clientPort != 0 ? settings(c)->clientPort : 1000;
  for (;;) {
    char portText[16];
    snprintf(portText, sizeof portText, "%d", port);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    freeAddrList(c);
    int gai = c->sockFns.getAddrInfo(nullptr, portText, &hints, &c->sockFns.addrInfoList);
    if (gai != 0) {
      TRACE(TR_COMM, "v6TcpInitInbound: gettaddrinfo failed %s\n", gai_strerror(gai));
      c->sockFns.addrInfoList = nullptr;
      return gai;
    }
    traceStructAddrInfo(c->sockFns.addrInfoList);
    bool listening = false;
    int err = EAFNOSUPPORT;  // stays when the list holds no IPv6 address
    for (addrinfo* ai = c->sockFns.addrInfoList; ai != nullptr && !listening; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET6) continue;
      int sock = c->sockFns.tcpSocket(c, ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (sock < 0) {
        psGetTcpErrno(c);
        TcpClose(c);
        return RC_COMM_FAILURE;
      }
      c->sockV6 = sock;
      c->useV6 = 1;
      if (setOptions) SetSocketOptions(c);
      c->sockFns.tcpSetSockOptV6ONLY(c);
      int brc = c->sockFns.tcpBind(c, nullptr, 0, reinterpret_cast<sockaddr_storage*>(ai->ai_addr),
                                   ai->ai_addrlen);
      if (brc != 0) {
        err = psGetTcpErrno(c);
        TRACE(TR_COMM, "v6TcpInitInbound: rc %d errno %d from bind %s\n", brc, err, portText);
      } else if (c->sockFns.tcpListen(c, kBacklog) != 0) {
        err = psGetTcpErrno(c);
      } else {
        listening = true;
        break;
      }
      c->sockFns.tcpClosesocket(c);
      c->sockV6 = -1;
      c->useV6 = 0;
    }
    if (listening) {
      p->port = static_cast<unsigned short>(port);
      TRACE(TR_COMM, "v6TcpInitInbound: TCP v6 Driver Ready for connections on Port %d \n", port);
      c->getValue = v6TcpGetValue;
      return 0;
    }
    // Without an IPv6 address there is nothing to listen on at any port.
    if (port == kDefaultClientPort || err == EAFNOSUPPORT) {
      printf("Error establishing queue length for v6 TCP/IP acceptorsocket.\n");
      return listenerFailed(c, "v6TcpInitInbound(): listen(): errno = %d\n", err);
    }
    if (port >= kLastPort) {
      fprintf(stderr, "v6 TCP/IP Acceptor was unable to obtain a port \n");
      return listenerFailed(c, "v6TcpInitInbound(): bind(): errno = %d\n", err);
    }
    ++port;
    TRACE(TR_COMM, "Trying port number %d\n", port);
  }
}

int TcpAcceptInbound(Comm_p* listener, Comm_p** accepted, int nonBlocking, unsigned waitSeconds,
                     int setOptions) {
  int rc = acceptWith(listener, accepted, nonBlocking, waitSeconds, setOptions);
  if (rc == 0) (*accepted)->getValue = TcpGetValue;
  return rc;
}

int v6TcpAcceptInbound(Comm_p* listener, Comm_p** accepted, int nonBlocking, unsigned waitSeconds,
                       int setOptions) {
  int rc = acceptWith(listener, accepted, nonBlocking, waitSeconds, setOptions);
  if (rc == 0) (*accepted)->getValue = v6TcpGetValue;
  return rc;
}

int TcpTerminateInbound(Comm_p* listener) { return TcpClose(listener); }

// The dotted form of host name or number into out (65 bytes); false, traced,
// when it cannot be resolved. name may be out itself: it is copied first.
static bool resolveToDotted(Comm_p* c, const char* name, char* out) {
  int addr = 0;
  char copy[65];
  snprintf(copy, sizeof copy, "%s", name);
  if (loadSocketFunctions(c) != 0 || GetHostnameOrNumber(c, copy, &addr) != 0) {
    TRLOG(TR_COMM, "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
    return false;
  }
  in_addr ia;
  ia.s_addr = static_cast<in_addr_t>(addr);
  inet_ntop(AF_INET, &ia, out, 65);
  return true;
}

int TcpGetValue(Comm_p* c, int id, char* out) {
  bool handled = false;
  int r = commonValue(c, id, out, &handled);
  if (handled) return r;
  switch (id) {
    case TCP_CLIENT_IPADDRESS_STRING: {
      const char* a = settings(c)->clientAddress;
      if (a[0] == '\0') {
        out[0] = '\0';
      } else if (isDotted(a)) {
        snprintf(out, 65, "%s", a);
      } else if (!resolveToDotted(c, a, out)) {
        out[0] = '\0';
      }
      return 1;
    }
    case COMM_ADDR_STRING: return peerOrLocalText(c, true, out);
    case TCP_HOST_TO_IPADDRESS_STRING: {
      if (isDotted(out)) return 1;
      if (resolveToDotted(c, out, out)) return 1;
      out[0] = '\0';
      return 0;
    }
    case TCP_IPADDRESS_STRING_FROM_SOCKET:
      if (strnlen(out, 65) <= 64 && isDotted(out)) return 1;
      if (peerOrLocalText(c, false, out)) return 1;
      TRLOG(TR_COMM, "TcpGetValue: Unable to retrive local ip address from socket.\n");
      return 0;
    default: return 0;
  }
}

int v6TcpGetValue(Comm_p* c, int id, char* out) {
  bool handled = false;
  int r = commonValue(c, id, out, &handled);
  if (handled) return r;
  switch (id) {
    case TCP_CLIENT_IPADDRESS_STRING: return v6NumericAddress(c, settings(c)->clientAddress, out);
    case COMM_ADDR_STRING:
      if (peerOrLocalText(c, true, out)) return 1;
      TRLOG(TR_COMM, "v6TcpGetValue: Unable to retrive peer ip address from socket.\n");
      return 0;
    case TCP_HOST_TO_IPADDRESS_STRING: {
      char name[65];
      snprintf(name, sizeof name, "%s", out);
      return v6NumericAddress(c, name, out);
    }
    case TCP_IPADDRESS_STRING_FROM_SOCKET:
      if (peerOrLocalText(c, false, out)) return 1;
      TRLOG(TR_COMM, "v6TcpGetValue: Unable to retrive local ip address from socket.\n");
      return 0;
    default: return 0;
  }
}

int TcpGetLastError(Comm_p* comm) { return psTcpGetLastError(comm); }

unsigned short tcpEndpointPort(const Comm_p* comm) {
  return reinterpret_cast<const TcpPriv*>(comm->methodPriv)->port;
}

void tcpSetKeyReader(tcpKeyReader_t reader) {
  keyReader.store(reader != nullptr ? reader : defaultKeyReader);
}

int TcpRecvDeadline(Comm_p* c, int ms) {
  priv(c)->recvDeadline = ms > 0 ? steadyMs() + ms : 0;
  return 1;
}

int TcpSendStallBound(Comm_p* c, int ms) {
  priv(c)->sendStallMs = ms > 0 ? ms : 0;
  return 1;
}

int TcpRecvStall(Comm_p* c, int ms) {
  TcpPriv* p = priv(c);
  if (ms <= 0) {
    p->stallMs = 0;
  } else {
    if (p->stallMs <= 0) p->stallSince = steadyMs();
    p->stallMs = ms;
  }
  return 1;
}

int tcpRecvDeadlineLeft(Comm_p* c) {
  const int64_t deadline = priv(c)->recvDeadline;
  if (deadline == 0) return -1;
  const int64_t left = deadline - steadyMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int tcpSocketOf(const Comm_p* c) { return hasSocket(c) ? socketOf(c) : -1; }

int tcpReceiveNoWait(Comm_p* c, unsigned char* buf, unsigned length) {
  if (!hasSocket(c) || isAborted(c)) return -1;
  for (;;) {
    const ssize_t n = c->sockFns.tcpRecv(c, buf, length, MSG_DONTWAIT);
    const int err = psGetTcpErrno(c);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return 0;
    c->lastErrno = n == 0 ? ECONNRESET : err;
    return -1;
  }
}

unsigned tcpReadAheadHeld(Comm_p* c) {
  const TcpPriv* p = priv(c);
  return p->inBuf != nullptr ? p->inEnd - p->inStart : 0;
}

void tcpQuietHangUp(Comm_p* c, int on) { priv(c)->quietHangUp = on != 0 ? 1 : 0; }

int tcpHoldReceived(Comm_p* c, const unsigned char* bytes, unsigned length) {
  TcpPriv* p = priv(c);
  if (length == 0) return 0;
  if (length > kReadAhead - (p->inEnd - p->inStart) || !haveReadAhead(p)) return RC_NO_MEMORY;
  if (p->inEnd > p->inStart) memmove(p->inBuf, p->inBuf + p->inStart, p->inEnd - p->inStart);
  p->inEnd -= p->inStart;
  p->inStart = 0;
  memcpy(p->inBuf + p->inEnd, bytes, length);
  p->inEnd += length;
  return 0;
}

const commMethodTable_t& tcpMethodEntries() {
  static const commMethodTable_t kEntries = {
      .reserved = nullptr,
      .init = TcpInit,
      .open = TcpOpen,
      .read = TcpRead,
      .readAvailable = TcpReadAvailable,
      .recvBuff = nullptr,
      .getBuff = nullptr,
      .retBuff = nullptr,
      .write = TcpWrite,
      .writeAsync = nullptr,
      .flush = TcpFlush,
      .close = TcpClose,
      .abort = TcpAbort,
      .end = TcpEnd,
      .initInbound = TcpInitInbound,
      .acceptInbound = TcpAcceptInbound,
      .terminateInbound = TcpTerminateInbound,
      .getValue = TcpGetValue,
      .loadOptions = TcpLoadCommObjOptions,
      .setOption = TcpSetCommObjOption,
      .getOption = TcpGetCommObjOption,
      .lastError = TcpGetLastError,
  };
  return kEntries;
}

const commMethodTable_t& v6TcpMethodEntries() {
  static const commMethodTable_t kEntries = [] {
    commMethodTable_t t = tcpMethodEntries();
    t.open = v6TcpOpen;
    t.initInbound = v6TcpInitInbound;
    t.acceptInbound = v6TcpAcceptInbound;
    t.getValue = v6TcpGetValue;
    return t;
  }();
  return kEntries;
}
