// The acceptor: its listen point, the accept loop with one session thread per
// connection, single accepts, and its end.
#include "common/com/acceptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/commtcp.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/errlog.h"
#include "common/ut/logbound.h"
#include "common/ut/trace.h"
#include "common/unxsvc/pssock.h"

static const char trSrcFile[] = "acceptor.cpp";

// A connection accepted while its peer or the listener had no room: it
// waits, without a thread, for the next session thread of the listener that
// ends.
struct acceptorWaiting {
  Comm_p* comm;
  int pool;
  std::string peer;
};

// A connection whose first message is not in yet: bytes[...) holds what it
// sent so far.
struct acceptorGathering {
  Comm_p* comm;
  int pool;
  std::string peer;
  int64_t deadline;  // steady milliseconds; 0: none
  int64_t acceptedAt;
  std::vector<unsigned char> bytes;
};

// A session that has not settled (acceptorLimits_t::maxUnsettled): cut is
// a second descriptor of its socket, so that ending it never reaches a
// socket its session closed and the system gave to another.
struct acceptorUnsettled {
  int cut;         // -1 once settled or ended for room
  bool counts;     // still counted against the bound
  bool signingOn;  // its peer has begun to sign on (acceptorSessionSigningOn)
  std::string peer;
};

struct acceptorPeers {
  std::map<std::string, int> sessions;  // only addresses with a session running
  std::deque<acceptorWaiting> waiting;  // in the order accepted
  std::map<std::string, int> waitingOf;  // only addresses with connections waiting
  // Only the accept loop touches these (acceptorTerm once it has gone).
  std::list<acceptorGathering> gathering;  // oldest first
  std::map<std::string, int> gatheringOf;  // only addresses with connections gathering
  int gatherBound = 0;
  // Guarded by done.mutex: a record per session thread of an acceptor with
  // maxUnsettled, oldest first, until the thread ends.
  std::list<acceptorUnsettled> unsettled;
  // What the sessions of a listener that gathers log as their peer's lines
  // until they settle (a bound of its own, for every thread).
  LogBound peerLog;
};

namespace {

// The pool of the acceptor and of each connection: its info block and endpoint.
constexpr unsigned kPoolIncrementKB = (260 + 3311) / 1024;
constexpr int MSG_ACCEPT_FAILED = 9959;
char kSessionThreadName[] = "Session Function";

acceptorBackoffWait_t backoffWaitHook = nullptr;

void logf(const char* fmt, int value) {
  char text[160];
  snprintf(text, sizeof text, fmt, value);
  LogMsg(text);
}

constexpr size_t kPeerTextLen = 65;

// A session thread's start: the record for the session function, the
// acceptor to tell when the function has returned, the thread manager and
// the peer the session counts for.
struct SessionStart {
  acceptorObjPriv* acc;
  acceptorSessArg_t* rec;
  Thread_o* threads;  // what started the thread, for the next waiting connection
  char peer[kPeerTextLen];
  std::list<acceptorUnsettled>::iterator ticket;  // valid with hasTicket
  bool hasTicket;
};

// The session thread's own record of acceptorSessionSettled.
struct SettleTicket {
  acceptorObjPriv* acc;
  std::list<acceptorUnsettled>::iterator at;
};
thread_local SettleTicket* currentTicket = nullptr;

void closeCut(acceptorUnsettled& u) {
  if (u.cut >= 0) close(u.cut);
  u.cut = -1;
}

// Makes room under maxUnsettled for a new session of peer by ending one
// counted; under the done lock. A session whose peer has begun to sign on
// goes only when every other counted one has too, so that a stream of new
// connections ends its own kind and not a browser between its first verb
// and its sign-on. Among the rest, the oldest of the peer that holds the
// most of them, the new one counted: a peer that keeps opening connections
// pays for them first, and an older one is nearer its own end.
void cutUnsettledLocked(acceptorObjPriv* p, const std::string& peer) {
  std::map<std::string, int> held;
  int counted = 0;
  for (const acceptorUnsettled& u : p->peers->unsettled) {
    if (!u.counts) continue;
    ++counted;
    ++held[u.peer];
  }
  if (counted < p->limits.maxUnsettled) return;
  ++held[peer];
  // The list runs oldest first, so the first of equal rank is kept.
  auto rank = [&](const acceptorUnsettled& u) {
    return std::make_pair(!u.signingOn, held[u.peer]);
  };
  acceptorUnsettled* cut = nullptr;
  for (acceptorUnsettled& u : p->peers->unsettled)
    if (u.counts && (cut == nullptr || rank(u) > rank(*cut))) cut = &u;
  if (cut == nullptr) return;
  TRACE(TR_COMM, "acceptor(): a session of '%s' not settled is ended for a new one of '%s'\n",
        cut->peer.c_str(), peer.c_str());
  if (cut->cut >= 0) shutdown(cut->cut, SHUT_RDWR);
  closeCut(*cut);
  cut->counts = false;
}

bool countsPeers(const acceptorObjPriv* p) { return p->limits.maxPeerSessions > 0; }

// Counts a new session of peer unless the listener or the peer is at its
// limit; under the done lock.
bool admitLocked(acceptorObjPriv* p, const char* peer) {
  if (p->limits.maxSessions > 0 && p->sessions >= p->limits.maxSessions) return false;
  if (countsPeers(p)) {
    int& n = p->peers->sessions[peer];
    if (n >= p->limits.maxPeerSessions) return false;
    ++n;
  }
  ++p->sessions;
  return true;
}

// What waits beyond these is closed at once.
constexpr int kWaitingPerPeerSessions = 4;  // times the peer's session limit
constexpr int kWaitingPerSessions = 4;      // times the listener's

// Queues a connection the limits did not admit, unless the peer or the
// listener has as many waiting as it may; under the done lock.
bool waitLocked(acceptorObjPriv* p, Comm_p* comm, int pool, const char* peer) {
  acceptorPeers* q = p->peers;
  const int listenerRoom = p->limits.maxSessions > 0
                               ? kWaitingPerSessions * p->limits.maxSessions
                               : kWaitingPerSessions * p->limits.maxPeerSessions;
  if (static_cast<int>(q->waiting.size()) >= listenerRoom) return false;
  if (countsPeers(p)) {
    int& n = q->waitingOf[peer];
    if (n >= kWaitingPerPeerSessions * p->limits.maxPeerSessions) return false;
    ++n;
  }
  q->waiting.push_back(acceptorWaiting{comm, pool, peer});
  return true;
}

// The first waiting connection the limits now admit, counted as a session;
// false when none is. Under the done lock.
bool takeWaitingLocked(acceptorObjPriv* p, acceptorWaiting* out) {
  acceptorPeers* q = p->peers;
  for (auto at = q->waiting.begin(); at != q->waiting.end(); ++at) {
    if (!admitLocked(p, at->peer.c_str())) continue;
    *out = *at;
    q->waiting.erase(at);
    if (countsPeers(p)) {
      auto w = q->waitingOf.find(out->peer);
      if (w != q->waitingOf.end() && --w->second <= 0) q->waitingOf.erase(w);
    }
    return true;
  }
  return false;
}

void releaseLocked(acceptorObjPriv* p, const char* peer) {
  --p->sessions;
  if (!countsPeers(p)) return;
  auto at = p->peers->sessions.find(peer);
  if (at != p->peers->sessions.end() && --at->second <= 0) p->peers->sessions.erase(at);
}

void release(acceptorObjPriv* p, const char* peer) {
  pkAcquireMutex(p->done.mutex);
  releaseLocked(p, peer);
  pkReleaseMutex(p->done.mutex);
}

void countRunning(acceptorObjPriv* p, int change) {
  pkAcquireMutex(p->done.mutex);
  p->running += change;
  pkReleaseMutex(p->done.mutex);
}

// The last touch of the acceptor by a loop or a session thread: after this
// the acceptor may be deleted.
void leaveRunning(acceptorObjPriv* p) {
  pkAcquireMutex(p->done.mutex);
  --p->running;
  p->done.posted = 1;
  psSignalCondition(&p->done.cond);
  pkReleaseMutex(p->done.mutex);
}

void closeConnection(Comm_p* comm, int pool) {
  if (comm != nullptr) commClose(comm);
  if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
}

bool stopRequested(acceptorObjPriv* p) {
  pkAcquireMutex(p->stop.mutex);
  const bool stop = p->stop.posted != 0;
  pkReleaseMutex(p->stop.mutex);
  return stop;
}

// Waits the back-off, or less once acceptorTerm has been called.
void backoffWait(acceptorObjPriv* p, int ms) {
  if (backoffWaitHook != nullptr) {
    backoffWaitHook(ms);
    return;
  }
  pkAcquireMutex(p->stop.mutex);
  if (!p->stop.posted) pkTimedWaitCb(&p->stop, ms);
  pkReleaseMutex(p->stop.mutex);
}

int runSession(void* arg);
void* runDetachedSession(void* arg);

int startSessionThread(acceptorObjPriv* p, Thread_o* threads, acceptorSessArg_t* rec,
                       const char* peer, std::list<acceptorUnsettled>::iterator ticket,
                       bool hasTicket) {
  auto* start = static_cast<SessionStart*>(rvqMalloc(sizeof(SessionStart), trSrcFile, __LINE__));
  if (start == nullptr) return RC_NO_MEMORY;
  new (start) SessionStart{p, rec, threads, {}, ticket, hasTicket};
  snprintf(start->peer, sizeof start->peer, "%s", peer);
  countRunning(p, 1);
  int rc;
  if (threads != nullptr) {
    const unsigned stack = TEST_THREADSTACKSIZE.set ? TEST_THREADSTACKSIZE.value * 1024 : 0;
    rc = threads->BeginNamedThread(threads, runSession, start, nullptr, kSessionThreadName, stack);
  } else {
    ThreadCreate tc;
    psThreadId_t tid;
    tc.threadId = &tid;
    tc.startFunc = runDetachedSession;
    tc.arg = start;
    rc = psThreadCreate(&tc);
  }
  if (rc != 0) {
    countRunning(p, -1);
    rvqFree(start, trSrcFile, __LINE__);
  }
  return rc;
}

bool isTcp(const acceptorObjPriv* p) {
  return p->method == COMM_TCPIP || p->method == COMM_TCPIP6;
}

// Starts the session thread of an admitted connection; a failure gives its
// room back and closes it.
void startSession(acceptorObjPriv* p, Thread_o* threads, Comm_p* comm, int pool,
                  const char* peer) {
  auto* rec =
      static_cast<acceptorSessArg_t*>(rvqMalloc(sizeof(acceptorSessArg_t), trSrcFile, __LINE__));
  int rc = RC_NO_MEMORY;
  if (rec != nullptr) {
    *rec = acceptorSessArg_t{comm, pool, p->sessArg};
    auto ticket = p->peers->unsettled.end();
    const bool hasTicket = p->limits.maxUnsettled > 0 && isTcp(p);
    if (hasTicket) {
      const int fd = tcpSocketOf(comm);
      const int cut = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
      pkAcquireMutex(p->done.mutex);
      cutUnsettledLocked(p, peer);
      ticket = p->peers->unsettled.insert(p->peers->unsettled.end(),
                                          acceptorUnsettled{cut, true, false, peer});
      pkReleaseMutex(p->done.mutex);
    }
    rc = startSessionThread(p, threads, rec, peer, ticket, hasTicket);
    if (rc == 0) return;
    if (hasTicket) {
      pkAcquireMutex(p->done.mutex);
      closeCut(*ticket);
      p->peers->unsettled.erase(ticket);
      pkReleaseMutex(p->done.mutex);
    }
    rvqFree(rec, trSrcFile, __LINE__);
  }
  release(p, peer);
  closeConnection(comm, pool);
  if (rec == nullptr)
    logf("Error allocating %d bytes of memory.\n", static_cast<int>(sizeof(acceptorSessArg_t)));
  else
    logf("Error %d starting session thread.\n", rc);
}

bool gathers(const acceptorObjPriv* p) { return isTcp(p) && p->limits.firstWhole != nullptr; }

int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands one accepted connection to a new session thread; a connection the
// limits do not admit, or a failure, closes it.
void handOver(acceptorObjPriv* p, Thread_o* threads, Comm_p* comm, int pool, const char* peer) {
  pkAcquireMutex(p->done.mutex);
  const bool admitted = admitLocked(p, peer);
  const bool waits = !admitted && waitLocked(p, comm, pool, peer);
  pkReleaseMutex(p->done.mutex);
  if (waits) return;
  if (!admitted) {
    TRACE(TR_COMM, "acceptor(): a connection from '%s' closed: the listener's or the peer's "
                   "sessions and waiting connections are at their limit\n", peer);
    closeConnection(comm, pool);
    return;
  }
  startSession(p, threads, comm, pool, peer);
}

// Ends a connection that has not sent its first message: a hang-up, its
// time over, or room for a newer one. The end of a peer, not a fault to log.
void dropGathering(acceptorObjPriv* p, std::list<acceptorGathering>::iterator at,
                   const char* why) {
  acceptorPeers* q = p->peers;
  TRACE(TR_COMM, "acceptor(): a connection from '%s' closed before its first message: %s\n",
        at->peer.c_str(), why);
  auto of = q->gatheringOf.find(at->peer);
  if (of != q->gatheringOf.end() && --of->second <= 0) q->gatheringOf.erase(of);
  closeConnection(at->comm, at->pool);
  q->gathering.erase(at);
}

// Takes a new connection into the poll set, making room first: the oldest
// of its own peer when the peer has its share, else the oldest of all.
void startGathering(acceptorObjPriv* p, Comm_p* comm, int pool, const char* peer) {
  acceptorPeers* q = p->peers;
  const int perPeer = q->gatherBound / 4 > 0 ? q->gatherBound / 4 : 1;
  auto mine = q->gatheringOf.find(peer);
  if (mine != q->gatheringOf.end() && mine->second >= perPeer) {
    for (auto at = q->gathering.begin(); at != q->gathering.end(); ++at)
      if (at->peer == peer) {
        dropGathering(p, at, "its peer has the most connections waiting");
        break;
      }
  } else if (static_cast<int>(q->gathering.size()) >= q->gatherBound) {
    dropGathering(p, q->gathering.begin(), "the listener has the most connections waiting");
  }
  const int64_t now = steadyNowMs();
  const int64_t deadline = p->limits.firstRecvMs > 0 ? now + p->limits.firstRecvMs : 0;
  q->gathering.push_back(acceptorGathering{comm, pool, peer, deadline, now, {}});
  ++q->gatheringOf[peer];
}

// Bytes a connection may send before its first message is taken as whole:
// what its endpoint's read-ahead holds.
constexpr size_t kGatherMaxBytes = 65536;
constexpr size_t kGatherChunk = 4096;

// Takes what a connection of the poll set has sent; once its first message
// is whole (or it sent as much as may be gathered) it leaves the set for the
// limits and its session. True while it stays in the set.
bool gatherFrom(acceptorObjPriv* p, Thread_o* threads, std::list<acceptorGathering>::iterator at) {
  std::vector<unsigned char>& b = at->bytes;
  bool whole = false;
  while (!whole && b.size() < kGatherMaxBytes) {
    const size_t had = b.size();
    b.resize(had + kGatherChunk < kGatherMaxBytes ? had + kGatherChunk : kGatherMaxBytes);
    const int n = tcpReceiveNoWait(at->comm, b.data() + had, static_cast<unsigned>(b.size() - had));
    b.resize(had + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) {
      dropGathering(p, at, "the peer hung up");
      return false;
    }
    if (n == 0) break;
    whole = p->limits.firstWhole(b.data(), static_cast<unsigned>(b.size())) == 1;
  }
  if (!whole && b.size() < kGatherMaxBytes) return true;
  if (tcpHoldReceived(at->comm, b.data(), static_cast<unsigned>(b.size())) != 0) {
    dropGathering(p, at, "no memory for what it sent");
    return false;
  }
  if (p->limits.settleMs > 0) {
    // From here the session's own deadline, still counted from the accept.
    const int64_t left = at->acceptedAt + p->limits.settleMs - steadyNowMs();
    int ms = left > 1 ? static_cast<int>(left) : 1;
    commSetCommOption(at->comm, TCP_OPT_RECV_DEADLINE, &ms);
  }
  const acceptorGathering g{at->comm, at->pool, at->peer, 0, 0, {}};
  at->comm = nullptr;
  at->pool = -1;
  acceptorPeers* q = p->peers;
  auto of = q->gatheringOf.find(g.peer);
  if (of != q->gatheringOf.end() && --of->second <= 0) q->gatheringOf.erase(of);
  q->gathering.erase(at);
  handOver(p, threads, g.comm, g.pool, countsPeers(p) ? g.peer.c_str() : "");
  return false;
}

// Milliseconds until the first deadline of the poll set (0 once one passed),
// -1 without one.
int nextDeadlineMs(const acceptorPeers* q, int64_t now) {
  int64_t first = 0;
  for (const acceptorGathering& g : q->gathering)
    if (g.deadline != 0 && (first == 0 || g.deadline < first)) first = g.deadline;
  if (first == 0) return -1;
  return first > now ? static_cast<int>(first - now) : 0;
}

// Runs the session function; then the first waiting connection the limits
// now admit gets a thread of its own (each session's clean-up runs at its
// thread's end), counted as running before this one leaves.
int runSession(void* arg) {
  SessionStart start = *static_cast<SessionStart*>(arg);
  rvqFree(arg, trSrcFile, __LINE__);
  acceptorObjPriv* p = start.acc;
  SettleTicket own{p, start.ticket};
  currentTicket = start.hasTicket ? &own : nullptr;
  // Its peer is no client yet: nor is it one that may fill the log.
  if (gathers(p)) logBoundEnter(&p->peers->peerLog);
  const int rc = p->sessFunc(start.rec);
  logBoundLeave();
  currentTicket = nullptr;
  acceptorWaiting next{nullptr, -1, {}};
  const bool stopping = stopRequested(p);
  pkAcquireMutex(p->done.mutex);
  if (start.hasTicket) {
    closeCut(*start.ticket);
    p->peers->unsettled.erase(start.ticket);
  }
  releaseLocked(p, start.peer);
  const bool more = !stopping && takeWaitingLocked(p, &next);
  pkReleaseMutex(p->done.mutex);
  if (more) startSession(p, start.threads, next.comm, next.pool, next.peer.c_str());
  leaveRunning(p);
  return rc;
}

void* runDetachedSession(void* arg) {
  runSession(arg);
  return nullptr;
}

int acceptorInitImpl(acceptorObj_o* acc, void* settings) {
  acceptorObjPriv* p = acc->priv;
  int rc = commLoad(p->listener, p->method);
  if (rc != 0) {
    logf("acceptorInit: Error %d loading comm object.\n", rc);
    return rc;
  }
  if (settings == nullptr) {
    assert(p->optP != nullptr && "privDataP->optP != NULL");
    rc = setCommInfo(p->listener, p->optP, p->method, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                     nullptr);
    if (rc != 0) return rc;
  } else if (p->method == COMM_TCPIP || p->method == COMM_TCPIP6) {
    TcpLoadCommObjOptions(p->listener, settings);
  } else if (p->method == COMM_INPROCESS) {
    KvrLoadCommObjOptions(p->listener, static_cast<const char*>(settings));
  } else {
    return RC_UNKNOWN_COMM_METHOD;
  }
  rc = commInitInbound(p->listener, p->listenArg);
  if (rc != 0) logf("acceptorInit: Error %d initializing comm object.\n", rc);
  return rc;
}

int acceptOneImpl(acceptorObj_o* acc, Comm_p* comm, unsigned b, int c) {
  acceptorObjPriv* p = acc->priv;
  const int rc = commAcceptInbound(p->listener, &comm, p->acceptArg, b, c);
  if (rc != 0) logf("acceptOne: Error %d accepting inbound connection\n", rc);
  return rc;
}

// One turn of the loop: 0 to go on after a connection, 1 to go on after a
// failed accept, 121 once the listen point has ended, or a failure to make
// an endpoint.
int acceptNext(acceptorObjPriv* p, Thread_o* threads, void* settings) {
  Comm_p* comm = nullptr;
  int pool = -1;
  if (p->makeEndpoint == 1) {
    const int rc = createInboundCommObject(p, &comm, &pool, settings);
    if (rc != 0) {
      if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
      TRACE(TR_COMM, "acceptor() exits: unable to create inbound comm object, rc = %d\n", rc);
      return rc;
    }
  }
  const int rc = stopRequested(p) ? RC_FINISHED
                                  : commAcceptInbound(p->listener, &comm, p->acceptArg, 0, 0);
  if (rc == RC_FINISHED) {
    if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
    TRACE(TR_COMM, "Accept thread ending; Shutdown signaled\n");
    return RC_FINISHED;
  }
  if (rc != 0) {
    const int err = commGetLastError(p->listener);
    TRACE(TR_COMM, "acceptor(): error %d on accept, errno = %d\n", rc, err);
    if (err != 0) nlprintf(MSG_ACCEPT_FAILED, err, rc);
    if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
    return 1;
  }
  TRACE(TR_COMM, "Incoming connection accepted\n");
  char peer[kPeerTextLen] = "";
  if ((countsPeers(p) || gathers(p)) &&
      (comm == nullptr || commGetValue(comm, COMM_ADDR_STRING, peer) != 1))
    peer[0] = '\0';  // peers without an address count as one
  // The deadline runs from the accept, whether the connection waits or not.
  if (comm != nullptr && isTcp(p) && p->limits.firstRecvMs > 0) {
    int ms = p->limits.firstRecvMs;
    commSetCommOption(comm, TCP_OPT_RECV_DEADLINE, &ms);
  }
  if (comm != nullptr && gathers(p))
    startGathering(p, comm, pool, peer);
  else
    handOver(p, threads, comm, pool, peer);
  return 0;
}

constexpr int kAcceptsPerTurn = 64;

// The accept loop of a listener that gathers first messages: one wait over
// the listen point and every connection in the poll set.
int gatherLoop(acceptorObjPriv* p, Thread_o* threads, void* settings) {
  acceptorPeers* q = p->peers;
  q->gatherBound = acceptorGatherBound(psRaiseDescriptorLimit());
  int failures = 0;
  std::vector<int> fds;
  std::vector<unsigned char> ready;
  std::vector<std::list<acceptorGathering>::iterator> which;
  for (;;) {
    if (stopRequested(p)) return RC_FINISHED;
    fds.assign(1, tcpSocketOf(p->listener));
    which.clear();
    for (auto at = q->gathering.begin(); at != q->gathering.end(); ++at) {
      fds.push_back(tcpSocketOf(at->comm));
      which.push_back(at);
    }
    ready.assign(fds.size(), 0);
    const int ms = nextDeadlineMs(q, steadyNowMs());
    if (psWaitReadable(fds.data(), static_cast<int>(fds.size()), ms, ready.data()) < 0) {
      TRACE(TR_COMM, "acceptor(): the wait for connections failed, errno = %d\n", errno);
      backoffWait(p, acceptorBackoffMs(++failures));
      continue;
    }
    const int64_t now = steadyNowMs();
    for (size_t k = 0; k < which.size(); ++k) {
      // A peer that sends a byte now and then still has its time end.
      const bool stays = !ready[k + 1] || gatherFrom(p, threads, which[k]);
      if (stays && which[k]->deadline != 0 && which[k]->deadline <= now)
        dropGathering(p, which[k], "its time is over");
    }
    // The connections the listen point holds are taken in one turn (up to
    // a bound), before its short queue of them overflows.
    for (int taken = 0; ready[0] && taken < kAcceptsPerTurn; ++taken) {
      const int rc = acceptNext(p, threads, settings);
      if (rc == 1) {
        backoffWait(p, acceptorBackoffMs(++failures));
        break;
      }
      if (rc != 0) return rc;
      failures = 0;
      const int listener = tcpSocketOf(p->listener);
      if (psWaitReadable(&listener, 1, 0, ready.data()) < 0) ready[0] = 0;
    }
  }
}

int acceptorImpl(acceptorObj_o* acc, Thread_o* threads, void* settings) {
  acceptorObjPriv* p = acc->priv;
  countRunning(p, 1);
  // Failed accepts in a row; a method that fails at once (no descriptors
  // left) would otherwise spin.
  int failures = 0;
  int rc = gathers(p) ? gatherLoop(p, threads, settings) : 0;
  while (!gathers(p)) {
    rc = acceptNext(p, threads, settings);
    if (rc == 1) {
      backoffWait(p, acceptorBackoffMs(++failures));
      continue;
    }
    if (rc != 0) break;
    failures = 0;
  }
  leaveRunning(p);
  return rc == RC_FINISHED ? 0 : rc;
}

int acceptorTermImpl(acceptorObj_o* acc) {
  acceptorObjPriv* p = acc->priv;
  int rc = acceptorStop(acc);
  pkAcquireMutex(p->done.mutex);
  while (p->running > 0) {
    p->done.posted = 0;
    pkWaitCb(&p->done);
  }
  // Nothing is left to take what still waits.
  std::deque<acceptorWaiting> left;
  left.swap(p->peers->waiting);
  p->peers->waitingOf.clear();
  pkReleaseMutex(p->done.mutex);
  for (const acceptorWaiting& w : left) closeConnection(w.comm, w.pool);
  for (const acceptorGathering& g : p->peers->gathering) closeConnection(g.comm, g.pool);
  p->peers->gathering.clear();
  p->peers->gatheringOf.clear();
  if (isTcp(p)) {
    rc = commTerminateInbound(p->listener);
    if (rc != 0) logf("acceptorTerm: Error %d terminating connection\n", rc);
  }
  return rc;
}

int acceptorGetValueImpl(acceptorObj_o* acc, int valueId, char* out) {
  if (valueId != 1 && valueId != 2) return 0;
  return commGetValue(acc->priv->listener, valueId, out);
}

}  // namespace

int acceptorBackoffMs(int failures) {
  int ms = ACCEPT_BACKOFF_FIRST_MS;
  for (int i = 1; i < failures && ms < ACCEPT_BACKOFF_MAX_MS; ++i) ms *= 2;
  return ms < ACCEPT_BACKOFF_MAX_MS ? ms : ACCEPT_BACKOFF_MAX_MS;
}

void acceptorSetBackoffWait(acceptorBackoffWait_t wait) { backoffWaitHook = wait; }

int acceptorGatherBound(long descriptorLimit) {
  const long share = (descriptorLimit - ACCEPT_DESCRIPTORS_KEPT) / ACCEPT_LISTENERS_SHARING;
  if (share >= ACCEPT_GATHER_MOST) return ACCEPT_GATHER_MOST;
  return share > 8 ? static_cast<int>(share) : 8;
}

void acceptorSessionSettled() {
  logBoundLeave();
  SettleTicket* t = currentTicket;
  if (t == nullptr) return;
  currentTicket = nullptr;
  pkAcquireMutex(t->acc->done.mutex);
  closeCut(*t->at);
  t->at->counts = false;
  pkReleaseMutex(t->acc->done.mutex);
}

void acceptorSessionSigningOn() {
  SettleTicket* t = currentTicket;
  if (t == nullptr) return;
  pkAcquireMutex(t->acc->done.mutex);
  t->at->signingOn = true;
  pkReleaseMutex(t->acc->done.mutex);
}

void acceptorSetLimits(acceptorObj_o* acc, const acceptorLimits_t& limits) {
  acc->priv->limits = limits;
}

int acceptorStop(acceptorObj_o* acc) {
  acceptorObjPriv* p = acc->priv;
  pkPostCb(&p->stop);
  if (isTcp(p)) {
    // A TCP accept waiting on the listen point is woken by its shut-down;
    // the endpoint, which the loop still reads, is closed only once the
    // loops have gone (acceptorTerm).
    const Comm_p* l = p->listener;
    if (l->sockV4 >= 0) shutdown(l->sockV4, SHUT_RDWR);
    if (l->sockV6 >= 0) shutdown(l->sockV6, SHUT_RDWR);
    return 0;
  }
  const int rc = commTerminateInbound(p->listener);
  if (rc != 0) logf("acceptorTerm: Error %d terminating connection\n", rc);
  return rc;
}

acceptorObj_o* new_AcceptorObj(int (*sessFunc)(void*), void* sessArg, unsigned short method,
                               int acceptArg, int makeEndpoint, int listenArg,
                               clientOptions* options) {
  const int pool = rvqpCreate(kPoolIncrementKB, trSrcFile, __LINE__);
  if (pool == -1) {
    LogMsg("new_AcceptorObj: Error allocating memory pool\n");
    return nullptr;
  }
  auto* acc = static_cast<acceptorObj_o*>(
      rvqCalloc(1, sizeof(acceptorObj_o) + sizeof(acceptorObjPriv), trSrcFile, __LINE__));
  if (acc == nullptr) {
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  acc->acceptorInit = acceptorInitImpl;
  acc->acceptOne = acceptOneImpl;
  acc->acceptor = acceptorImpl;
  acc->acceptorTerm = acceptorTermImpl;
  acc->acceptorGetValue = acceptorGetValueImpl;
  acc->priv = reinterpret_cast<acceptorObjPriv*>(acc + 1);
  acceptorObjPriv* p = acc->priv;
  p->sessFunc = sessFunc;
  p->sessArg = sessArg;
  p->memPool = pool;
  p->method = method;
  p->acceptArg = acceptArg;
  p->makeEndpoint = makeEndpoint;
  p->listenArg = listenArg;
  p->optP = options;
  const bool bundles = pkInitCb(&p->stop, 0) == 0 && pkInitCb(&p->done, 0) == 0;
  p->peers = new (std::nothrow) acceptorPeers;
  p->listener = bundles && p->peers != nullptr ? commNewCommMethod(pool) : nullptr;
  if (p->listener == nullptr) {
    LogMsg("new_AcceptorObj: Error: Insufficient memory to allocate comm object.\n");
    delete p->peers;
    pkDeleteCb(&p->stop);
    pkDeleteCb(&p->done);
    rvqpDestroy(pool, trSrcFile, __LINE__);
    rvqFree(acc, trSrcFile, __LINE__);
    return nullptr;
  }
  return acc;
}

void delete_AcceptorObj(acceptorObj_o* acc) {
  if (acc == nullptr) return;
  if (acc->priv->peers != nullptr) LogLeftOut(acc->priv->peers->peerLog);
  delete acc->priv->peers;
  pkDeleteCb(&acc->priv->stop);
  pkDeleteCb(&acc->priv->done);
  rvqpDestroy(acc->priv->memPool, trSrcFile, __LINE__);
  rvqFree(acc, trSrcFile, __LINE__);
}

int createInboundCommObject(acceptorObjPriv* priv, Comm_p** comm, int* memPool, void* settings) {
  const int pool = rvqpCreate(kPoolIncrementKB, trSrcFile, __LINE__);
  if (pool == -1) {
    LogMsg("createInboundCommObject: Error allocating memory pool\n");
    return RC_NO_MEMORY;
  }
  *memPool = pool;
  Comm_p* c = commNewCommMethod(pool);
  if (c == nullptr) {
    LogMsg("createInboundCommObject: Error: Insufficient memory to allocate comm object.\n");
    return RC_NO_MEMORY;
  }
  int rc = commLoad(c, priv->method);
  if (rc != 0) {
    logf("createInboundCommObject: Error %d loading comm object.\n", rc);
    return rc;
  }
  if (settings == nullptr) {
    assert(priv->optP != nullptr && "privDataP->optP != NULL");
    rc = setCommInfo(c, priv->optP, priv->method, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
  } else if (priv->method == COMM_TCPIP || priv->method == COMM_TCPIP6) {
    TcpLoadCommObjOptions(c, settings);
  } else if (priv->method == COMM_INPROCESS) {
    KvrLoadCommObjOptions(c, "");
  } else {
    return RC_UNKNOWN_COMM_METHOD;
  }
  *comm = c;
  return 0;
}
