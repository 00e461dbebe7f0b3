// The virtual server's two in-process listen points, "VS_ObjectSetMode" and
// "VS_LANFreeMode": one "Virtual Server KVR Acceptor" thread each, and the
// session threads their acceptors start. The session handling of each mode
// is reached through vsModeHandlers_t, which the mode's own units fill.
#pragma once

#include <atomic>

#include "common/thrd/psthread.h"

class DccVirtualServer;
class DccVirtualServerSession;
struct Thread_o;
struct acceptorObj_o;
struct kvrCommInfo_t;

constexpr char VS_OBJECTSET_LISTEN_NAME[] = "VS_ObjectSetMode";
constexpr char VS_LANFREE_LISTEN_NAME[] = "VS_LANFreeMode";

// One acceptor.
struct KvrAccept_t {
  Thread_o* threads;        // may be null
  kvrCommInfo_t* commOpts;  // the listen-point name first
  acceptorObj_o* acceptor;
  std::atomic<psThreadId_t> tid;  // the acceptor thread's, written by it as it starts
};

// How a session of each mode is served once its session is set up (in
// sOpened). The result is the session thread's. Both run on the session
// thread, which closes and deletes the session afterwards.
struct vsModeHandlers_t {
  int (*objectSetSession)(DccVirtualServer* vs, DccVirtualServerSession* sess);
  int (*lanFreeSession)(DccVirtualServer* vs, DccVirtualServerSession* sess);
};
// Replaces the handlers (copied; a null slot keeps the built-in one); null
// restores the built-in ones. Only while no virtual server runs. The
// built-in object-set handler answers 102 when the server has no session
// manager, and the connection is closed at once, so the client's first
// exchange fails instead of waiting; the built-in LAN-free handler runs the
// LAN-free proxy.
void vsSetModeHandlers(const vsModeHandlers_t* handlers);

// Starts both acceptors, the session threads getting vs: 0, or the failing
// start's code with neither acceptor left.
int kvrStartAcceptorThreads(Thread_o* threads, DccVirtualServer* vs, KvrAccept_t** objectSet,
                            KvrAccept_t** lanFree);
// 0 with *out set, or -1 with nothing left allocated and *out null.
int kvrStartAcceptor(Thread_o* threads, const char* listenName, int (*sessFunc)(void*),
                     void* sessArg, KvrAccept_t** out);
int kvrAcceptThread(void* record);  // 0
// Ends the listen point (waiting for the acceptor's session threads) and
// frees the record; null ignored.
void kvrAcceptThreadCleanup(KvrAccept_t* record);
void callKvrAcceptThreadCleanup(void* record);
int kvrTerminateAcceptorThreads(KvrAccept_t* objectSet, KvrAccept_t* lanFree);  // 0
void setKvrCommOpts(kvrCommInfo_t* opts, const char* listenName);

// Session threads; the argument is the acceptor's acceptorSessArg_t, which
// they release with the connection's pool.
int vsObjectSetSessionThread(void* arg);
int vsLanFreeSessionThread(void* arg);
