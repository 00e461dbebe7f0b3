#include "client/clc/schedreq.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "common/com/acceptor.h"
#include "common/com/commobj.h"
#include "common/com/commtcp.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/byteorder.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "schedreq.cpp";

DccSessionRequestor* srP = nullptr;

// The monitor's stop request and its end, shared by the requestor and the
// monitor thread, so that either may be the last to let go of it.
struct srMonitorCtl {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;     // the requestor is going: the loop ends
  bool running = false;  // the loop may still touch the requestor
  DccSessionRequestor* owner = nullptr;
};

namespace {

char kMonitorName[] = "Session Requestor Monitor";

constexpr unsigned char kVerbMagic = 0xA5;
constexpr unsigned char kOpenKindMain = 1;
// Sign-on results after which the requestor waits for the server's next contact.
constexpr int kRcPswdExpired = 52;
constexpr int kRcSchedPingRefused = 307;
constexpr int kRcServerInitRefused = 309;
constexpr unsigned kPswdAccessGenerate = 1;  // PASSWORDACCESS GENERATE

// Holds the requestor's lock, with a gap around a wait that takes it itself.
class ReqHold {
 public:
  explicit ReqHold(MutexDesc* m) : m_(m) { take(); }
  ~ReqHold() { drop(); }
  ReqHold(const ReqHold&) = delete;
  ReqHold& operator=(const ReqHold&) = delete;
  void take() {
    if (!held_) held_ = pkAcquireMutex(m_) == 0;
  }
  void drop() {
    if (held_) pkReleaseMutex(m_);
    held_ = false;
  }

 private:
  MutexDesc* m_;
  bool held_ = false;
};

void putShortVerb(unsigned char* buf, unsigned char code) {
  SetTwo(buf, SR_SHORT_VERB_LEN);
  buf[2] = code;
  buf[3] = kVerbMagic;
}

// Sends one of the requestor's short verbs on the session and flushes it.
int sendShortVerb(Sess_o* s, unsigned char code) {
  unsigned char* buf = s->sessGetBufferP(s);
  if (buf == nullptr) return RC_SESSION_FAILURE;
  putShortVerb(buf, code);
  int rc = s->sessSendVerb(s, buf);
  if (rc == 0) rc = s->sessFlushVerb(s);
  return rc;
}

// Only the server may open a session to this client: the connection's peer
// must be one of the addresses TCPSERVERADDRESS names.
bool fromServer(Comm_p* comm, const clientOptions* o) {
  char peer[65] = "";
  if (commGetValue(comm, COMM_ADDR_STRING, peer) == 0) return false;
  if (psTcpIsAddressOfHost(o->opt.TCPSERVERADDRESS, peer)) return true;
  TRLOG(TR_SCHED, "getConnection(): a connection from %s is not from the server %s; closed\n",
        peer, o->opt.TCPSERVERADDRESS);
  return false;
}

// The main session is ready for its connection before the sign-on, so the
// sign-on skips the steps of a first connection: the password an options
// file gives is the session's here, as those steps would make it.
void setPassword(Sess_o* s, const clientOptions* o) {
  if (o->opt.PASSWORDACCESS == kPswdAccessGenerate || o->opt.PASSWORD[0] == '\0') return;
  const char* have = s->sessGetPasswordAddr(s);
  if (have != nullptr && have[0] != '\0') return;
  char pswd[sizeof o->opt.PASSWORD];
  memcpy(pswd, o->opt.PASSWORD, sizeof pswd);
  s->sessSetPassword(s, pswd);
  explicit_bzero(pswd, sizeof pswd);
}

int callSRMonitor(void* arg) {
  // The thread's own hold on the control record, whatever becomes of the requestor.
  std::shared_ptr<srMonitorCtl> ctl = *static_cast<std::shared_ptr<srMonitorCtl>*>(arg);
  delete static_cast<std::shared_ptr<srMonitorCtl>*>(arg);
  ctl->owner->Monitor();
  {
    std::lock_guard<std::mutex> g(ctl->m);
    ctl->running = false;
  }
  ctl->cv.notify_all();
  return 0;
}

void* callSRMonitorDetached(void* arg) {
  callSRMonitor(arg);
  return nullptr;
}

// The session layer's source of connections while a persistent requestor
// exists: the server connects back and opens with NewClientSession.
int openThroughRequestor(void* ctx, Sess_o* sess, Comm_p* comm) {
  int rc = static_cast<DccSessionRequestor*>(ctx)->getConnection(comm, 1);
  if (rc != 0) return rc;
  rc = cuGetNewClientSession(sess);
  if (rc != 0) {
    TRACE(TR_SESSION, "sessOpen(): cuGetNewClientSession() failed with rc(%d)\n", rc);
    commClose(comm);
  }
  return rc;
}

}  // namespace

DccSessionRequestor::DccSessionRequestor(clientOptions* o, int persist, int nonBlock)
    : commMethod(static_cast<int>(o->opt.COMMMETHOD)),
      options(o),
      persistent(persist),
      nonBlocking(nonBlock),
      priv(new (std::nothrow) Priv{nullptr, nullptr}) {
  if (priv == nullptr) return;
  priv->acceptor = new_AcceptorObj(nullptr, nullptr, static_cast<unsigned short>(commMethod),
                                   nonBlocking, 0, 1, options);
  priv->lock = pkCreateMutex();
  monitor = std::make_shared<srMonitorCtl>();
  monitor->owner = this;
}

DccSessionRequestor::~DccSessionRequestor() {
  if (monitor) {
    std::unique_lock<std::mutex> l(monitor->m);
    monitor->stop = true;
    monitor->cv.notify_all();
    monitor->cv.wait(l, [this] { return !monitor->running; });
  }
  if (mainSession != nullptr) delete_SessionObject(mainSession);
  if (priv == nullptr) return;
  if (priv->acceptor != nullptr) {
    priv->acceptor->acceptorTerm(priv->acceptor);
    delete_AcceptorObj(priv->acceptor);
  }
  if (priv->lock != nullptr) pkDestroyMutex(priv->lock);
  delete priv;
}

int DccSessionRequestor::srInit() {
  if (priv == nullptr || priv->acceptor == nullptr || priv->lock == nullptr || !monitor)
    return RC_NO_MEMORY;
  const int rc = priv->acceptor->acceptorInit(priv->acceptor, nullptr);
  if (rc != 0) return rc;
  mainSession = new_SessionObject(options, 1);
  if (mainSession == nullptr) return RC_NO_MEMORY;
  mainSession->sessSetUint8(mainSession, SESS_DESTINATION, 0);
  return 0;
}

int DccSessionRequestor::acceptorGetValue(unsigned char which, void* out) {
  if (priv == nullptr || priv->acceptor == nullptr) return 0;
  return priv->acceptor->acceptorGetValue(priv->acceptor, which, static_cast<char*>(out));
}

int DccSessionRequestor::getConnection(Comm_p* comm, int askServer) {
  ReqHold hold(priv->lock);
  if (askServer == 1) {
    if (mainSession == nullptr || mainSession->sessGetBufferP(mainSession) == nullptr)
      return RC_SESSION_FAILURE;
    const int rc = sendShortVerb(mainSession, SR_VERB_OPEN_CLIENT_SESSION);
    if (rc != 0) return rc;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(SR_CONNECT_BACK_SECONDS);
  for (;;) {
    unsigned wait = 0;
    if (askServer == 1) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return RC_TCP_ACCEPT_TIMEOUT;
      wait = static_cast<unsigned>(left);
    }
    const int rc = priv->acceptor->acceptOne(priv->acceptor, comm, wait, 1);
    if (rc != 0) return rc;
    if (fromServer(comm, options)) return 0;
    commClose(comm);
  }
}

void DccSessionRequestor::cleanUpContact() {
  Sess_o* s = mainSession;
  if (s->sessIsOpened(s) || s->sessIsSignedOn(s)) {
    s->sessSetUint8(s, SESS_CONN_BROKEN, 1);
    s->sessClose(s);
  }
  // A connection accepted but never opened is closed all the same.
  if (Comm_p* c = s->sessGetCommt(s)) commClose(c);
  s->sessTerminate(s);
}

int DccSessionRequestor::takeContact(bool* keepWaiting) {
  Sess_o* s = mainSession;
  unsigned char* verb = nullptr;
  int rc = s->sessRecvVerb(s, &verb);
  if (rc != 0) return rc;
  // A real ping carries at most a 64-character node name: the kept copy
  // then holds it whole.
  if (verb == nullptr || verb[2] != VB_CSSchedPing || GetTwo(verb) > SR_PING_KEPT) {
    TRACE(TR_SCHED, "waitForServerTap(): verb %#x is not a schedule ping; connection closed\n",
          verb != nullptr ? verb[2] : 0);
    return RC_SESSION_FAILURE;
  }
  if (!persistent) {
    s->sessSetOpenState(s);
    return cuProcessSchedPing(s, verb);
  }
  auto* ping = static_cast<unsigned char*>(rvqCalloc(1, SR_PING_KEPT, trSrcFile, __LINE__));
  if (ping == nullptr) return RC_NO_MEMORY;
  memcpy(ping, verb, GetTwo(verb));
  s->sessSetVoid(s, SESS_PREOPENED_CONN, ping);
  s->sessSetBool(s, SESS_SERVER_INITIATED, 1);
  s->sessSetUint8(s, SESS_OPEN_KIND, kOpenKindMain);
  char peer[SESS_NAME_FIELD] = "";
  s->sessGetCommAddrString(s, peer);
  s->sessSetString(s, SESS_SERVER_ADDRESS, peer);
  setPassword(s, options);
  rc = Logon(s);
  s->sessSetVoid(s, SESS_PREOPENED_CONN, nullptr);
  rvqFree(ping, trSrcFile, __LINE__);
  switch (rc) {
    case 0:
      mainOpen = 1;
      if (!monitorStarted) startMonitorThread();
      return 0;
    case kRcPswdExpired:
    case kRcSchedPingRefused:
    case kRcServerInitRefused:
      return rc;  // the clean-up ends this contact; the next one is awaited
    default:
      *keepWaiting = false;
      return rc;
  }
}

int DccSessionRequestor::waitForServerTap() {
  ReqHold hold(priv->lock);
  Sess_o* s = mainSession;
  if (s->sessIsOpened(s) || s->sessIsSignedOn(s)) s->sessClose(s);
  s->sessTerminate(s);
  mainOpen = 0;
  bool keepWaiting = true;
  int failures = 0;  // accepts failed in a row
  int rc;
  do {
    const clientOptions* o = options;
    s->sessFillSCBstartUp(s, const_cast<char*>(o->opt.TCPSERVERADDRESS), o->opt.TCPPORT,
                          const_cast<char*>(o->opt.NODENAME),
                          static_cast<unsigned short>(o->opt.COMMMETHOD), o->opt.LARGECOMMBUFFERS,
                          const_cast<char*>(o->opt.LANGUAGE),
                          const_cast<char*>(o->opt.NAMEDPIPENAME));
    rc = s->sessInit(s);
    if (rc == RC_ABORT) return rc;
    if (rc == 0) {
      hold.drop();
      rc = getConnection(s->sessGetCommt(s), 0);
      hold.take();
      if (rc == RC_ABORT) return rc;
      if (rc == 0) {
        failures = 0;
        rc = takeContact(&keepWaiting);
      } else {
        // A listener that fails at once would otherwise spin.
        psThreadDelay(acceptorBackoffMs(++failures));
      }
    }
    if (rc != 0 || !persistent) cleanUpContact();
  } while (rc != 0 && keepWaiting);
  return rc;
}

int DccSessionRequestor::startMonitorThread() {
  auto* arg = new (std::nothrow) std::shared_ptr<srMonitorCtl>(monitor);
  if (arg == nullptr) return RC_NO_MEMORY;
  {
    std::lock_guard<std::mutex> g(monitor->m);
    monitor->running = true;
  }
  Thread_o* thrd =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  int rc;
  if (thrd != nullptr) {
    rc = thrd->BeginNamedThread(thrd, callSRMonitor, arg, nullptr, kMonitorName, 0);
  } else {
    ThreadCreate tc;
    psThreadId_t tid;
    tc.threadId = &tid;
    tc.startFunc = callSRMonitorDetached;
    tc.arg = arg;
    rc = psThreadCreate(&tc);
  }
  if (rc != 0) {
    delete arg;
    std::lock_guard<std::mutex> g(monitor->m);
    monitor->running = false;
    return rc;
  }
  monitorStarted = 1;
  return 0;
}

void DccSessionRequestor::Monitor() {
  srMonitorCtl& ctl = *monitor;
  std::unique_lock<std::mutex> l(ctl.m);
  while (!ctl.stop && !psThreadEndRequested()) {
    ctl.cv.wait_for(l, std::chrono::milliseconds(SR_MONITOR_PERIOD_MS), [&] { return ctl.stop; });
    if (ctl.stop || psThreadEndRequested()) break;
    if (mainOpen.load() != 1) continue;
    l.unlock();
    pingMainSession();
    l.lock();
  }
}

int DccSessionRequestor::closeMainSession() {
  if (mainOpen.load() == 0) return 0;
  ReqHold hold(priv->lock);
  if (mainOpen.load() == 0) return 0;
  Sess_o* s = mainSession;
  if (s->sessGetBufferP(s) == nullptr) return RC_SESSION_FAILURE;
  sendShortVerb(s, SR_VERB_END_SCHED_PING);
  if (s->sessIsSignedOn(s)) s->sessClose(s);
  s->sessTerminate(s);
  mainOpen = 0;
  return 0;
}

int DccSessionRequestor::pingMainSession() {
  if (mainOpen.load() == 0) return 0;
  ReqHold hold(priv->lock);
  // The scheduler may have closed it since the look without the lock.
  if (mainOpen.load() == 0) return 0;
  Sess_o* s = mainSession;
  int rc = s->sessLock(s, GETLOCK);
  if (rc == 0) {
    rc = cuPing(s);
    s->sessLock(s, FREELOCK);
  }
  if (rc != 0) {
    TRACE(TR_SCHED, "pingMainSession(): the main session failed (%d)\n", rc);
    mainOpen = 0;
  }
  return rc;
}

int DccSessionRequestor::isPersistent() { return persistent; }

void DccSessionRequestor::setServCharSet(unsigned char cs) {
  if (mainSession == nullptr) return;
  ReqHold hold(priv->lock);
  mainSession->sessSetUint8(mainSession, SESS_SERVER_CHARSET, cs);
}

void schedSetRequestor(DccSessionRequestor* r) {
  sessSetServerConnection(nullptr);
  delete srP;
  srP = r;
  if (r != nullptr && r->isPersistent()) {
    const sessServerConnection_t source{.open = openThroughRequestor, .ctx = r};
    sessSetServerConnection(&source);
  }
}
