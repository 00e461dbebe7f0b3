// The virtual server's in-process acceptors and the session threads they start.
#include "common/vs/vsaccept.h"

#include <cstring>
#include <new>

#include "common/com/acceptor.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/vs/dccvslanfreeprotocol.h"
#include "common/vs/vsserver.h"
#include "common/vs/vssess.h"
#include "common/vs/vssessmgr.h"

// Opens two in-process listen points, one for object-set sessions and one for LAN-free sessions,
// and runs a session for each connection they hand over. kvrStartAcceptorThreads starts one accept
// loop per listen name, giving each the session function to use and the server as its argument.
// Both session functions meet in runSession, which builds the session, calls the current mode
// handler and frees the argument record. A KvrAccept_t must stay alive while its loop runs, so
// kvrAcceptThreadCleanup ends the acceptor before it frees the record.
static const char trSrcFile[] = "vsaccept.cpp";

namespace {

char kAcceptThreadName[] = "Virtual Server KVR Acceptor";

// The server's session manager serves the session; without one no request is.
int builtInObjectSet(DccVirtualServer* vs, DccVirtualServerSession* sess) {
  DccVirtualServerSessionManager* sm = vs != nullptr ? vs->vsGetSessionManager() : nullptr;
  if (sm != nullptr) return sm->smExecuteSession(sess);
  TRACE(TR_SESSION, "vsObjectSetSessionThread: no session manager; closing the session.\n");
  return RC_NO_MEMORY;
}


const vsModeHandlers_t kBuiltIn = {
    .objectSetSession = builtInObjectSet,
    .lanFreeSession = vsLanFreeProtocolSession,
};
// Looked up when a session reaches its handler call, so a replacement also applies to acceptors
// that are already running.
vsModeHandlers_t handlers = kBuiltIn;

// Adapts kvrAcceptThread, which returns int, to the void* start function that psThreadCreate
// takes.
void* startAcceptThread(void* record) {
  kvrAcceptThread(record);
  return nullptr;
}

void releaseArg(acceptorSessArg_t* rec) {
  if (rec == nullptr) return;
  // A memPool of -1 means the record has no pool to destroy.
  if (rec->memPool != -1) rvqpDestroy(rec->memPool, trSrcFile, __LINE__);
  rvqFree(rec, trSrcFile, __LINE__);
}

// Builds the session and runs the mode's handler; the thread's result.
int runSession(acceptorSessArg_t* rec, bool objectSet) {
  auto* vs = static_cast<DccVirtualServer*>(rec->sessArg);
  // The entry lives on this thread's stack while the server knows of it, so every path must reach
  // sessionLeave before returning.
  vsLiveSession_t entry{};
  if (vs != nullptr) vs->sessionEnter(&entry);
  Comm_p* comm = rec->comm;
  auto* sess = new (std::nothrow) DccVirtualServerSession(comm, 0);
  int rc = 0;
  // The tests run left to right: the null check guards the calls after it, and the open state is
  // set only once sessInit has succeeded. Any failure closes the connection here and skips the
  // handler; an object-set thread then returns RC_NO_MEMORY, a LAN-free thread 0.
  if (sess == nullptr || sess->constructionFailed() || sess->sessInit() != 0 ||
      sess->sessSetOpenState() != 0) {
    TRLOG(TR_SESSION, "Error: Insufficient memory\n");
    const int closeRc = commClose(comm);
    if (closeRc != 0) TRLOG(TR_SESSION, "Error %d closing session\n", closeRc);
    rc = objectSet ? RC_NO_MEMORY : 0;
  } else {
    if (vs != nullptr) vs->sessionSetConnection(&entry, comm);
    if (objectSet) {
      rc = handlers.objectSetSession(vs, sess);
    } else {
      handlers.lanFreeSession(vs, sess);
      rc = 0;
    }
    // No stop may abort the connection once its close has begun.
    if (vs != nullptr) vs->sessionSetConnection(&entry, nullptr);
    sess->sessClose();
    if (!objectSet) pkTSD_setDonotSignal();
  }
  // sess is null here if its allocation failed, which delete accepts. The session was built on the
  // record's connection, so it goes before the record and its pool.
  delete sess;
  releaseArg(rec);
  if (vs != nullptr) vs->sessionLeave(&entry);
  return rc;
}

int sessionThread(void* arg, bool objectSet) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  // Without a connection no session is built and the server is not told of one, but the record is
  // still freed.
  if (rec == nullptr || rec->comm == nullptr) {
    releaseArg(rec);
    return RC_NO_MEMORY;
  }
  return runSession(rec, objectSet);
}

// Lets go of comm_mutex for a scope when the caller holds it: ending an
// acceptor waits for its loop, which loads each connection's endpoint under
// that lock, and a start that fails runs inside the method's init hook.
class CommMutexLetGo {
 public:
  // md_ is declared before held_ and so is set first, which the test for held_ relies on. held_
  // remembers the answer, so the destructor takes back the mutex only if this object released it.
  CommMutexLetGo() : md_(commGetMutex()), held_(md_ != nullptr && pkDoIhaveMutex(md_)) {
    if (held_) pkReleaseMutex(md_);
  }
  ~CommMutexLetGo() {
    if (held_) pkAcquireMutex(md_);
  }
  CommMutexLetGo(const CommMutexLetGo&) = delete;
  CommMutexLetGo& operator=(const CommMutexLetGo&) = delete;

 private:
  MutexDesc* md_;
  bool held_;
};

// Also takes a partly built record: kvrStartAcceptor value-initializes it, so members not yet set
// are null.
void freeRecord(KvrAccept_t* r) {
  if (r == nullptr) return;
  delete_AcceptorObj(r->acceptor);
  rvqFree(r->commOpts, trSrcFile, __LINE__);
  delete r;
}

}  // namespace

void vsSetModeHandlers(const vsModeHandlers_t* h) {
  // Starting from the built-in handlers means a null member restores its default: passing only
  // lanFreeSession also puts builtInObjectSet back.
  handlers = kBuiltIn;
  if (h == nullptr) return;
  if (h->objectSetSession != nullptr) handlers.objectSetSession = h->objectSetSession;
  if (h->lanFreeSession != nullptr) handlers.lanFreeSession = h->lanFreeSession;
}

void setKvrCommOpts(kvrCommInfo_t* opts, const char* listenName) {
  // Zeroing first and copying at most size - 1 bytes keeps the name terminated; a longer name is
  // cut.
  memset(opts->listenName, 0, sizeof opts->listenName);
  strncpy(opts->listenName, listenName, sizeof opts->listenName - 1);
}

// Returns 0 with the record in *out, or -1 with *out null and everything built so far released. On
// success the caller owns the record and ends it with kvrAcceptThreadCleanup.
int kvrStartAcceptor(Thread_o* threads, const char* listenName, int (*sessFunc)(void*),
                     void* sessArg, KvrAccept_t** out) {
  *out = nullptr;
  auto* r = new (std::nothrow) KvrAccept_t{};
  if (r == nullptr) return -1;
  r->threads = threads;
  r->commOpts =
      static_cast<kvrCommInfo_t*>(rvqCalloc(1, sizeof(kvrCommInfo_t), trSrcFile, __LINE__));
  if (r->commOpts == nullptr) {
    freeRecord(r);
    return -1;
  }
  setKvrCommOpts(r->commOpts, listenName);
  r->acceptor = new_AcceptorObj(sessFunc, sessArg, COMM_INPROCESS, 0, 1, 0, nullptr);
  if (r->acceptor == nullptr ||
      r->acceptor->acceptorInit(r->acceptor, r->commOpts->listenName) != 0) {
    freeRecord(r);
    return -1;
  }
  int rc;
  if (threads != nullptr) {
    rc = threads->BeginNamedThread(threads, kvrAcceptThread, r, nullptr, kAcceptThreadName, 0);
  } else {
    ThreadCreate tc;
    // Only receives the id for the create call; the record's own tid is stored by the new thread
    // in kvrAcceptThread.
    psThreadId_t tid;
    tc.threadId = &tid;
    tc.startFunc = startAcceptThread;
    tc.arg = r;
    rc = psThreadCreate(&tc);
  }
  if (rc != 0) {
    // No loop runs: ending the listen point waits for nothing.
    r->acceptor->acceptorTerm(r->acceptor);
    freeRecord(r);
    return -1;
  }
  *out = r;
  return 0;
}

int kvrAcceptThread(void* record) {
  auto* r = static_cast<KvrAccept_t*>(record);
  r->tid.store(psThreadSelf());
  // Keeps the thread here until the accept loop ends, which acceptorTerm brings about from another
  // thread.
  r->acceptor->acceptor(r->acceptor, r->threads, r->commOpts->listenName);
  return 0;
}

void kvrAcceptThreadCleanup(KvrAccept_t* r) {
  if (r == nullptr) return;
  TRACE(TR_THREAD, "Cleaning up accept thread args.\n");
  {
    // The inner scope takes comm_mutex back, if the caller held it, before the record is freed.
    CommMutexLetGo letGo;
    r->acceptor->acceptorTerm(r->acceptor);
  }
  freeRecord(r);
}

void callKvrAcceptThreadCleanup(void* record) {
  kvrAcceptThreadCleanup(static_cast<KvrAccept_t*>(record));
}

int kvrStartAcceptorThreads(Thread_o* threads, DccVirtualServer* vs, KvrAccept_t** objectSet,
                            KvrAccept_t** lanFree) {
  *objectSet = *lanFree = nullptr;
  int rc =
      kvrStartAcceptor(threads, VS_OBJECTSET_LISTEN_NAME, vsObjectSetSessionThread, vs, objectSet);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting object set accept thread.\n", rc);
    return rc;
  }
  rc = kvrStartAcceptor(threads, VS_LANFREE_LISTEN_NAME, vsLanFreeSessionThread, vs, lanFree);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d starting lanfree accept thread.\n", rc);
    // A failed second start also ends the first acceptor, so the caller gets either both records
    // or two null pointers.
    kvrAcceptThreadCleanup(*objectSet);
    *objectSet = nullptr;
    return rc;
  }
  return 0;
}

// Either record may be null, as cleanup skips it; both pointers are dead afterwards.
int kvrTerminateAcceptorThreads(KvrAccept_t* objectSet, KvrAccept_t* lanFree) {
  kvrAcceptThreadCleanup(objectSet);
  kvrAcceptThreadCleanup(lanFree);
  return 0;
}

int vsObjectSetSessionThread(void* arg) { return sessionThread(arg, true); }

int vsLanFreeSessionThread(void* arg) { return sessionThread(arg, false); }
