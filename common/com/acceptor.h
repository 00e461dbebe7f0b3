// acceptorObj_o: a listening endpoint of one communication method with an
// accept loop that hands each connection to a new "Session Function" thread,
// within the listener's limits, or accepts single connections for its
// caller. Used by the in-process virtual server, the scheduler's session
// requestor and the listeners of rvqcad and rvqagent. The acceptor's own
// bundles guard its stop flag, its count of running loops and threads and
// its sessions' counts.
#pragma once

#include "common/thrd/condbundle.h"
#include "common/unxsvc/pscomm.h"

struct Thread_o;
class clientOptions;

// The record a session function receives; it owns all three: it closes the
// endpoint, destroys the pool and frees the record (rvqFree).
struct acceptorSessArg_t {
  Comm_p* comm;
  int memPool;    // the pool holding comm; -1 when the acceptor made none
  void* sessArg;  // the acceptor's session argument
};

struct acceptorObjPriv;
struct acceptorPeers;

// What one listener allows, so that connections held open by a peer cannot
// take the process's threads: each limit is off at 0 (the default). A
// connection beyond them waits without a thread for the next session of the
// listener that ends, four times as many as the limit allows at the most,
// for the listener and for each peer; one beyond those is closed at once.
struct acceptorLimits_t {
  int maxSessions;      // session threads at once
  int maxPeerSessions;  // of them, from one peer address
  // A TCP connection's receives must have their bytes within this many
  // milliseconds of its accept, until its session function moves or takes
  // the bound off (TcpRecvDeadline).
  int firstRecvMs;
  // With it, a TCP connection costs no thread until its first message is
  // in: it waits in the acceptor's one poll set, with the deadline above,
  // until firstWhole(bytes, n) gives 1 for what it sent, and only then
  // counts against the limits above; its session reads those bytes first.
  // At most ACCEPT_GATHER_MOST of them wait (fewer when the descriptor limit
  // is low), a quarter of those from one peer; a new one beyond closes the
  // oldest of its peer, else the oldest of all. A hang-up before the first
  // message is traced, not logged; from the first message on, until the
  // session settles, what it logs as its peer's line goes under the
  // listener's one bound (common/ut/logbound.h).
  int (*firstWhole)(const unsigned char* bytes, unsigned n);
  // With firstWhole, above 0: once the first message is in, the session's
  // receives have until this many milliseconds after the accept, until it
  // calls acceptorSessionSettled (a client signed on).
  int settleMs;
  // Above 0: sessions that have not settled yet at most; one more admitted
  // ends one of them (its socket shut down), so that what has not become a
  // client never keeps a client out: one that has begun to sign on only
  // when all have, else the oldest of the peer that holds the most of them.
  int maxUnsettled;
};

// Called by a session thread of an acceptor once its peer has become a
// client: its peer's lines are logged as any from now on, and with
// maxUnsettled it no longer counts against that bound and is never ended for
// it. Elsewhere nothing.
void acceptorSessionSettled();
// Called by such a session thread once its peer has begun to sign on: it is
// ended for room only when every other session not settled has begun too.
// Elsewhere nothing.
void acceptorSessionSigningOn();

// What one listener gathers at most, and the descriptors left to the rest of
// the process when the limit is low (four listeners share it).
constexpr int ACCEPT_GATHER_MOST = 1024;
constexpr int ACCEPT_DESCRIPTORS_KEPT = 128;
constexpr int ACCEPT_LISTENERS_SHARING = 4;
// The connections a listener gathers at most under a descriptor limit.
int acceptorGatherBound(long descriptorLimit);

struct acceptorObj_o {
  // Prepares and opens the listen point: 0 or a code.
  int (*acceptorInit)(acceptorObj_o* acc, void* settings);
  // Accepts one connection into the caller's endpoint: the accept's code.
  int (*acceptOne)(acceptorObj_o* acc, Comm_p* comm, unsigned b, int c);
  // The accept loop: 0 once the listen point is ended, or the code of a
  // failure to make an endpoint.
  int (*acceptor)(acceptorObj_o* acc, Thread_o* threads, void* settings);
  // Ends the listen point, so that a waiting accept returns 121 and a loop
  // stops at its next turn; then waits until the loops running and the
  // session threads this acceptor started have returned (a session that
  // never ends keeps it waiting). The code of the listen point's end.
  int (*acceptorTerm)(acceptorObj_o* acc);
  // Ids 1 and 2 go to the listening endpoint's get-value; any other gives 0.
  int (*acceptorGetValue)(acceptorObj_o* acc, int valueId, char* out);
  acceptorObjPriv* priv;  // in the same allocation, right behind
};

struct acceptorObjPriv {
  Comm_p* listener;
  int (*sessFunc)(void*);
  void* sessArg;
  int memPool;  // holds the listening endpoint
  unsigned short method;
  int acceptArg;     // passed to every accept
  int makeEndpoint;  // 1: the acceptor makes each connection's endpoint
  int listenArg;     // passed to commInitInbound
  clientOptions* optP;  // for setCommInfo; may be null when settings blocks are given
  // stop.posted is set by acceptorTerm and cuts a back-off wait short.
  conditionBundle stop;
  // Loops and session threads running; guarded by done.mutex, done posted
  // whenever one returns.
  conditionBundle done;
  int running;
  acceptorLimits_t limits;
  // Guarded by done.mutex: session threads running, how many of them serve
  // each peer address (only counted with a peer limit), and the connections
  // that wait for one.
  int sessions;
  acceptorPeers* peers;
};

// Back-off after failed accepts: the wait after the n-th failure in a row
// (n from 1): 100 ms doubling up to 1 s.
constexpr int ACCEPT_BACKOFF_FIRST_MS = 100;
constexpr int ACCEPT_BACKOFF_MAX_MS = 1000;
int acceptorBackoffMs(int failures);
// Tests replace the back-off wait to see its lengths without waiting; null
// restores the wait that acceptorTerm cuts short.
using acceptorBackoffWait_t = void (*)(int ms);
void acceptorSetBackoffWait(acceptorBackoffWait_t wait);

// Ends the listen point as acceptorTerm does, without waiting for the loops
// and session threads: a waiting accept returns and the loop stops. For a
// caller that may not wait (a no-memory handler, a process about to end);
// acceptorTerm may follow. The code of the listen point's end.
int acceptorStop(acceptorObj_o* acc);

// Sets the listener's limits; before its accept loop starts.
void acceptorSetLimits(acceptorObj_o* acc, const acceptorLimits_t& limits);

// Null when memory is short.
acceptorObj_o* new_AcceptorObj(int (*sessFunc)(void*), void* sessArg, unsigned short method,
                               int acceptArg, int makeEndpoint, int listenArg,
                               clientOptions* options);
// Destroys the pool (with the listening endpoint) and frees the object; null ignored.
void delete_AcceptorObj(acceptorObj_o* acc);

// The endpoint and pool of one future connection: 0, 102, or the load's or
// settings' code (156 for a settings block of a method other than 1, 5, 6).
int createInboundCommObject(acceptorObjPriv* priv, Comm_p** comm, int* memPool, void* settings);
