// The in-process virtual server: the process singleton, its "Virtual Server"
// thread and the count of its live session threads. Started by the
// in-process method's first initialisation (under comm_mutex), stopped by
// that method's end and by the common shut-down. The start bundle's mutex
// serialises start and stop; the sessions bundle's mutex guards the count.
#pragma once

#include "common/thrd/condbundle.h"

class DccVirtualServerSessionManager;
struct Comm_p;
struct KvrAccept_t;
struct policyObject_t;

// How long a stop waits for session threads to end by themselves before it
// aborts their connections.
constexpr int VS_STOP_SESSION_WAIT_MS = 30000;

// A live session thread's entry in the server's list; lives on that thread's stack.
struct vsLiveSession_t {
  Comm_p* comm;  // aborted when a stop runs out of patience
  vsLiveSession_t* prev;
  vsLiveSession_t* next;
};

// Installs the server's start and stop as the in-process method's server
// calls (kvrSetServerCalls): the common start-up does, and so does a test
// program that starts the method without it.
void vsInstallKvrCalls();

class DccVirtualServer {
 public:
  // Starts the server when none runs and returns the singleton; null when it
  // fails to start (no server is left then).
  static DccVirtualServer* ccCheckStartVirtualServer();
  // 1 when an in-process virtual server runs in this process, else 0.
  static int ccCheckUsedVirtualServer();
  // Stops the server: ends its listen points, waits for its session threads
  // (aborting the connections of those still running after the stop wait)
  // and destroys it. Nothing when none runs.
  static void ccCheckStopVirtualServer();
  // The stop wait in milliseconds; 0 or less restores VS_STOP_SESSION_WAIT_MS.
  static void setStopWaitMs(int ms);
  // Called by a stop as it begins to wait, with the live session threads;
  // tests use it to act while a stop waits. Null: none.
  using stopWaitHook_t = void (*)(int live);
  static void setStopWaitHook(stopWaitHook_t hook);

  DccVirtualServer(const DccVirtualServer&) = delete;
  DccVirtualServer& operator=(const DccVirtualServer&) = delete;

  // Body of the server thread: 0, or -72 when the acceptors did not start.
  int Run();
  DccVirtualServerSessionManager* vsGetSessionManager() { return sessionManager; }
  conditionBundle* getShutdownCb() { return &shutdownCb; }
  policyObject_t* vsGetPolicyObject() { return policy; }

  // Session threads enter before they build their session and leave as
  // their last touch of the server.
  void sessionEnter(vsLiveSession_t* entry);
  void sessionLeave(vsLiveSession_t* entry);
  // The connection of an entered session, once it may be aborted; null
  // before its close.
  void sessionSetConnection(vsLiveSession_t* entry, Comm_p* comm);
  int liveSessions();

  // The result of starting the acceptors, written before the server thread runs.
  static int startupRC;

 private:
  DccVirtualServer();
  ~DccVirtualServer();
  // Waits until no session thread is live or ms have passed: the count left.
  int waitForSessions(int ms);
  void abortLiveSessions();

  conditionBundle startCb;  // acceptors up / server stopped; its mutex serialises start and stop
  policyObject_t* policy = nullptr;
  DccVirtualServerSessionManager* sessionManager = nullptr;  // shared by the object-set sessions
  conditionBundle shutdownCb;                                // posted by the stopper
  conditionBundle sessionsCb;  // posted whenever a session thread leaves
  int liveCount = 0;           // session threads entered and not left
  vsLiveSession_t* live = nullptr;
  KvrAccept_t* objectSetAcceptor = nullptr;
  KvrAccept_t* lanFreeAcceptor = nullptr;
  int initFailed = 0;
};
