// The virtual server's singleton, its server thread, and the wait of a stop
// for the session threads that still use the singleton's session manager
// and policy object.
#include "common/vs/vsserver.h"

#include <atomic>
#include <chrono>
#include <new>

#include "common/com/commkvr.h"
#include "common/com/commobj.h"
#include "common/pol/policy.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/trace.h"
#include "common/vs/dccanchorvs.h"
#include "common/vs/vsaccept.h"
#include "common/vs/vssessmgr.h"

static const char trSrcFile[] = "vsserver.cpp";

int DccVirtualServer::startupRC = 0;

namespace {

// Read without the start bundle's mutex by ccCheckUsedVirtualServer.
std::atomic<DccVirtualServer*> theVirtualServer{nullptr};
std::atomic<int> stopWaitMs{VS_STOP_SESSION_WAIT_MS};
std::atomic<DccVirtualServer::stopWaitHook_t> stopWaitHook{nullptr};
char kServerThreadName[] = "Virtual Server";

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}

int virtualServerThread(void* vs) {
  static_cast<DccVirtualServer*>(vs)->Run();
  return 0;
}

void* startServerThread(void* vs) {
  virtualServerThread(vs);
  return nullptr;
}

}  // namespace

DccVirtualServer::DccVirtualServer() {
  GvsAnchorP = new (std::nothrow) DccAnchorVS();
  policy = new_PolicyObject(nullptr);
  sessionManager = vsNewSessionManager();
  if (GvsAnchorP != nullptr) GvsAnchorP->store(VS_ANCHOR_POLICY, policy);
  const int cbRc = pkInitCb(&shutdownCb, 0) | pkInitCb(&startCb, 0) | pkInitCb(&sessionsCb, 0);
  initFailed = GvsAnchorP == nullptr || policy == nullptr || sessionManager == nullptr || cbRc != 0;
}

DccVirtualServer::~DccVirtualServer() {
  // No session thread is left to use the manager (the stop waited for them).
  vsDeleteSessionManager(sessionManager);
  sessionManager = nullptr;
  delete_PolicyObject(policy);
  delete GvsAnchorP;
  GvsAnchorP = nullptr;
  pkDeleteCb(&startCb);
  pkDeleteCb(&shutdownCb);
  pkDeleteCb(&sessionsCb);
}

void DccVirtualServer::setStopWaitHook(stopWaitHook_t hook) { stopWaitHook = hook; }

void DccVirtualServer::setStopWaitMs(int ms) { stopWaitMs = ms > 0 ? ms : VS_STOP_SESSION_WAIT_MS; }

DccVirtualServer* DccVirtualServer::ccCheckStartVirtualServer() {
  DccVirtualServer* vs = theVirtualServer.load();
  if (vs != nullptr) return vs;
  vs = new (std::nothrow) DccVirtualServer();
  if (vs == nullptr) return nullptr;
  if (vs->initFailed) {
    delete vs;
    return nullptr;
  }
  Thread_o* threads = threadManager();
  // The listen points are made on this thread: the in-process method's
  // first initialisation runs here under comm_mutex, which loading the
  // acceptors' endpoints takes too, so the server thread would wait on it.
  startupRC = kvrStartAcceptorThreads(threads, vs, &vs->objectSetAcceptor, &vs->lanFreeAcceptor);
  if (startupRC != 0) {
    delete vs;
    return nullptr;
  }
  pkAcquireMutex(vs->startCb.mutex);
  int rc;
  if (threads != nullptr) {
    rc = threads->BeginNamedThread(threads, virtualServerThread, vs, nullptr, kServerThreadName, 0);
  } else {
    ThreadCreate tc;
    psThreadId_t tid;
    tc.threadId = &tid;
    tc.startFunc = startServerThread;
    tc.arg = vs;
    rc = psThreadCreate(&tc);
  }
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting VirtualServer thread.\n", rc);
    pkReleaseMutex(vs->startCb.mutex);
    kvrTerminateAcceptorThreads(vs->objectSetAcceptor, vs->lanFreeAcceptor);
    delete vs;
    return nullptr;
  }
  while (!vs->startCb.posted) pkWaitCb(&vs->startCb);
  vs->startCb.posted = 0;
  pkReleaseMutex(vs->startCb.mutex);
  theVirtualServer.store(vs);
  return vs;
}

void vsInstallKvrCalls() {
  static const kvrServerCalls_t kCalls = {
      .start = [] { return DccVirtualServer::ccCheckStartVirtualServer() != nullptr ? 1 : 0; },
      .stop = DccVirtualServer::ccCheckStopVirtualServer,
  };
  kvrSetServerCalls(&kCalls);
}

int DccVirtualServer::ccCheckUsedVirtualServer() {
  return theVirtualServer.load() != nullptr ? 1 : 0;
}

void DccVirtualServer::ccCheckStopVirtualServer() {
  DccVirtualServer* vs = theVirtualServer.load();
  if (vs == nullptr) return;
  // The acceptor loops load each connection's endpoint under comm_mutex, and
  // the in-process method's end hook calls this holding it: it is let go
  // while the server thread ends the loops, and taken back afterwards.
  MutexDesc* commMutex = commGetMutex();
  const bool heldComm = commMutex != nullptr && pkDoIhaveMutex(commMutex);
  if (heldComm) pkReleaseMutex(commMutex);
  pkAcquireMutex(vs->startCb.mutex);
  pkPostCb(&vs->shutdownCb);
  while (!vs->startCb.posted) pkWaitCb(&vs->startCb);
  vs->startCb.posted = 0;
  pkReleaseMutex(vs->startCb.mutex);
  // Run has returned from every wait: no session thread is left.
  theVirtualServer.store(nullptr);
  delete vs;
  if (heldComm) pkAcquireMutex(commMutex);
}

int DccVirtualServer::Run() {
  if (startupRC != 0) {
    pkPostCb(&startCb);
    return RC_COMM_PEER_GONE;
  }
  pkPostCb(&startCb);
  pkAcquireMutex(shutdownCb.mutex);
  while (!shutdownCb.posted) pkWaitCb(&shutdownCb);
  shutdownCb.posted = 0;
  pkReleaseMutex(shutdownCb.mutex);

  // Session threads use the session manager and the policy object, which go
  // with the singleton: the stop waits for them, and a session still running
  // after the wait has its connection aborted, so that its next exchange
  // fails and it ends. Ending the acceptors then waits for every thread
  // they started.
  if (stopWaitHook_t hook = stopWaitHook.load()) hook(liveSessions());
  const int left = waitForSessions(stopWaitMs.load());
  if (left > 0) {
    TRLOG(TR_SESSION, "Virtual server stop: aborting %d session(s) still running.\n", left);
    abortLiveSessions();
  }
  if (objectSetAcceptor != nullptr) pkTSD_setDonotSignalID(objectSetAcceptor->tid.load());
  if (lanFreeAcceptor != nullptr) pkTSD_setDonotSignalID(lanFreeAcceptor->tid.load());
  kvrTerminateAcceptorThreads(objectSetAcceptor, lanFreeAcceptor);
  objectSetAcceptor = lanFreeAcceptor = nullptr;
  pkTSD_setDonotSignal();
  pkPostCb(&startCb);
  return 0;
}

void DccVirtualServer::sessionEnter(vsLiveSession_t* entry) {
  pkAcquireMutex(sessionsCb.mutex);
  entry->comm = nullptr;
  entry->prev = nullptr;
  entry->next = live;
  if (live != nullptr) live->prev = entry;
  live = entry;
  ++liveCount;
  pkReleaseMutex(sessionsCb.mutex);
}

void DccVirtualServer::sessionSetConnection(vsLiveSession_t* entry, Comm_p* comm) {
  pkAcquireMutex(sessionsCb.mutex);
  entry->comm = comm;
  pkReleaseMutex(sessionsCb.mutex);
}

void DccVirtualServer::sessionLeave(vsLiveSession_t* entry) {
  pkAcquireMutex(sessionsCb.mutex);
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  if (live == entry) live = entry->next;
  --liveCount;
  sessionsCb.posted = 1;
  psSignalCondition(&sessionsCb.cond);
  pkReleaseMutex(sessionsCb.mutex);
}

int DccVirtualServer::liveSessions() {
  pkAcquireMutex(sessionsCb.mutex);
  const int n = liveCount;
  pkReleaseMutex(sessionsCb.mutex);
  return n;
}

int DccVirtualServer::waitForSessions(int ms) {
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(ms);
  pkAcquireMutex(sessionsCb.mutex);
  while (liveCount > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    sessionsCb.posted = 0;
    pkTimedWaitCb(&sessionsCb, static_cast<int>(left));
  }
  const int n = liveCount;
  pkReleaseMutex(sessionsCb.mutex);
  return n;
}

void DccVirtualServer::abortLiveSessions() {
  pkAcquireMutex(sessionsCb.mutex);
  for (vsLiveSession_t* e = live; e != nullptr; e = e->next)
    if (e->comm != nullptr) commAbort(e->comm);
  pkReleaseMutex(sessionsCb.mutex);
}
