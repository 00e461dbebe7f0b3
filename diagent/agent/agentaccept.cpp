#include "diagent/agent/agentaccept.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/com/acceptor.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/distate.h"
#include "diagent/common/diinit.h"

static const char trSrcFile[] = "agentaccept.cpp";

namespace {

constexpr unsigned char kAttrDetail = 51;
constexpr unsigned char kAttr61 = 61;
constexpr unsigned char kAttr26 = 26;
constexpr unsigned char kAttrServerSide = 55;
constexpr unsigned char kAttrUserId = 57;
constexpr unsigned char kDetailLess = 2;
constexpr int kMsgSessionEnded = 3003;

// The acceptors whose threads run, for agentStopAcceptors; a record leaves
// before its clean-up frees it.
std::mutex acceptorsLock;
Accept_o* acceptors[2] = {nullptr, nullptr};

void listAcceptor(Accept_o* rec, bool add) {
  std::lock_guard<std::mutex> hold(acceptorsLock);
  for (Accept_o*& slot : acceptors) {
    if (add && slot == nullptr) {
      slot = rec;
      return;
    }
    if (!add && slot == rec) slot = nullptr;
  }
}

void releaseRecord(acceptorSessArg_t* rec) {
  if (rec->memPool != -1) rvqpDestroy(rec->memPool, trSrcFile, __LINE__);
  rvqFree(rec, trSrcFile, __LINE__);
}

// The thread's own copy of the process's options (with option arguments of
// library mode they are in it already). A copy rather than a new read of the
// options files: a read applies TESTFLAGS, TRACEFLAGS and TRACEFILE to the
// whole process, which every other thread reads without a lock. A copy also
// when the process's block would do: switching LARGECOMMBUFFERS off for the
// browser session then never writes the block other threads read, and the
// session keeps the options it was made on for its whole life. Null after a
// logged failure.
clientOptions* threadOptions(Thread_o* thrd, clientOptions* process) {
  clientOptions* opts = nullptr;
  if (ouCloneOptions(process, opts) != 0 || opts == nullptr) {
    TRLOG(TR_GENERAL, "Options initialization failed\n");
    return nullptr;
  }
  // A clone holds no include/exclude statements: the connection gets a copy
  // of the process's own, which its statement edits keep in step, so the
  // connection's next operation sees them.
  if (process->inclExcl != nullptr)
    opts->inclExcl = static_cast<inclExclObj*>(process->inclExcl)->clone();
  thrd->setTSD(thrd, opts, THRD_KEY_OPTIONS);
  return opts;
}

}  // namespace

int agentSecondMs() {
  static const int ms = [] {
    const char* text = getenv("RVQAGENT_TEST_SECOND_MS");
    const int v = text != nullptr ? atoi(text) : 0;
    return v >= 1 && v <= 1000 ? v : 1000;
  }();
  return ms;
}

void setTcpCommOpts(tcpCommInfo_t* info, int port) {
  memset(info, 0, sizeof *info);
  info->clientPort = port;
  info->serverPort = AGENT_TCP_SERVER_PORT;
  info->windowSize = AGENT_TCP_WINDOW;
  info->buffSize = AGENT_TCP_BUFFSIZE;
  info->debug = 0;
  info->noDelay = 1;
  // The browser sends diBeginTxn and the request behind it without waiting
  // for an answer in between.
  info->quickAck = 1;
}

Accept_o* tcpAcceptorInit(Thread_o* threads, int port, unsigned short method) {
  auto* rec = static_cast<Accept_o*>(rvqCalloc(1, sizeof(Accept_o), trSrcFile, __LINE__));
  auto* info =
      static_cast<tcpCommInfo_t*>(rvqCalloc(1, sizeof(tcpCommInfo_t), trSrcFile, __LINE__));
  if (rec == nullptr || info == nullptr) {
    rvqFree(rec, trSrcFile, __LINE__);
    rvqFree(info, trSrcFile, __LINE__);
    return nullptr;
  }
  rec->thrd = threads;
  rec->extra = nullptr;
  rec->commInfo = info;
  setTcpCommOpts(info, TEST_DIAGENTTCPPORT.set ? static_cast<int>(TEST_DIAGENTTCPPORT.value) : port);
  rec->acceptor = new_AcceptorObj(sessionThread, nullptr, method, 0, 1, 0, nullptr);
  if (rec->acceptor == nullptr || rec->acceptor->acceptorInit(rec->acceptor, info) != 0) {
    delete_AcceptorObj(rec->acceptor);
    rvqFree(info, trSrcFile, __LINE__);
    rvqFree(rec, trSrcFile, __LINE__);
    return nullptr;
  }
  acceptorSetLimits(rec->acceptor,
                    {AGENT_MAX_SESSIONS, AGENT_MAX_PEER_SESSIONS,
                     AGENT_FIRST_VERB_SECONDS * agentSecondMs(), sessWholeFirstVerb,
                     AGENT_SIGNON_SECONDS * agentSecondMs(), AGENT_MAX_UNSIGNED_SESSIONS});
  char text[80] = "";
  rec->acceptor->acceptorGetValue(rec->acceptor, 2, text);
  rec->port = atoi(text);
  listAcceptor(rec, true);
  return rec;
}

int acceptThread(void* arg) {
  auto* rec = static_cast<Accept_o*>(arg);
  rec->thrd->RegisterCleanUp(rec->thrd, acceptThreadCleanup, rec);
  rec->acceptor->acceptor(rec->acceptor, rec->thrd, rec->commInfo);
  return 0;
}

void acceptThreadCleanup(void* arg) {
  auto* rec = static_cast<Accept_o*>(arg);
  if (rec == nullptr) return;
  TRACE(TR_GENERAL, "Cleaning up accept thread args.\n");
  listAcceptor(rec, false);
  rec->acceptor->acceptorTerm(rec->acceptor);
  delete_AcceptorObj(rec->acceptor);
  rvqFree(rec->commInfo, trSrcFile, __LINE__);
  if (rec->extra != nullptr) rvqFree(rec->extra, trSrcFile, __LINE__);
  rvqFree(rec, trSrcFile, __LINE__);
}

void agentStopAcceptors() {
  std::lock_guard<std::mutex> hold(acceptorsLock);
  for (Accept_o* rec : acceptors)
    if (rec != nullptr) acceptorStop(rec->acceptor);
}

Sess_o* diGetVSSession(Sess_o* server) {
  auto* thrd = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR))
                                   : nullptr;
  auto* vs = thrd != nullptr ? static_cast<Sess_o*>(thrd->returnTSD(thrd, DI_KEY_VS_SESS))
                             : nullptr;
  if (vs != nullptr) return vs;
  return server != nullptr ? CreateVSSession(server) : nullptr;
}

int sessionThread(void* arg) {
  auto* rec = static_cast<acceptorSessArg_t*>(arg);
  if (rec == nullptr) return -1;
  auto* thrd = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR))
                                   : nullptr;
  auto* optmgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(ANCHOR_OPTION_MGR))
                                     : nullptr;
  clientOptions* process = optmgr != nullptr ? optmgr->optmgrReturnOptBlock() : nullptr;
  if (thrd == nullptr || process == nullptr) {
    TRLOG(TR_GENERAL, "Options object loading failed\n");
    if (rec->comm != nullptr) commClose(rec->comm);
    releaseRecord(rec);
    return -1;
  }
  clientOptions* opts = threadOptions(thrd, process);
  if (opts == nullptr) {
    if (rec->comm != nullptr) commClose(rec->comm);
    releaseRecord(rec);
    return -1;
  }

  // The browser session gets normal-size buffers.
  const int large = opts->opt.LARGECOMMBUFFERS;
  opts->opt.LARGECOMMBUFFERS = 0;
  if (opts->opt.CLIENTVIEW == 1) opts->opt.LOCALBACKUPSET = 0;
  Sess_o* browser = new_SessionObject(opts, 0);
  opts->opt.LARGECOMMBUFFERS = large;
  if (browser == nullptr) {
    TRLOG(TR_GENERAL, "New DI session allocate failed\n");
    if (rec->comm != nullptr) commClose(rec->comm);
    releaseRecord(rec);
    return RC_NO_MEMORY;
  }
  browser->sessSetUint8(browser, kAttrDetail, kDetailLess);
  browser->sessSetUint8(browser, kAttr61, 0);
  thrd->setTSD(thrd, browser, DI_KEY_DI_SESS);
  browser->sessSetUint16(browser, kAttr26, 1);
  browser->sessFillSCBstartUp(browser, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT,
                              opts->opt.NODENAME, 1, 0, opts->opt.LANGUAGE,
                              opts->opt.NAMEDPIPENAME);
  if (browser->sessInit(browser) != 0) {
    TRLOG(TR_GENERAL, "sessInit failed\n");
    if (rec->comm != nullptr) commClose(rec->comm);
    releaseRecord(rec);
    return -1;
  }
  browser->sessSetOpenState(browser);
  commCopyComm(rec->comm, browser->sessGetCommt(browser));
  releaseRecord(rec);

  Sess_o* server = new_SessionObject(opts, 1);
  Sess_o* vs = nullptr;
  if (server != nullptr) {
    server->sessSetBool(server, kAttrServerSide, 1);
    thrd->setTSD(thrd, server, DI_KEY_SERVER_SESS);
    vs = CreateVSSession(server);
    if (vs != nullptr) {
      vs->sessSetBool(vs, kAttrServerSide, 1);
      thrd->setTSD(thrd, vs, DI_KEY_VS_SESS);
    }
  }
  if (server == nullptr || vs == nullptr) {
    // Every handler needs both: the connection is closed unserved.
    thrd->setResult(thrd, AGENT_RC_SESSION_SETUP);
    TRLOG(TR_GENERAL, "sessionThread(): no %s session, closing the connection\n",
          server == nullptr ? "server" : "virtual-server");
    return 0;
  }

  const int rc = diSessionManager(server, browser);
  diEndInterfaceMode(server, browser);
  const char* user = browser->sessGetString(browser, kAttrUserId);
  if (rc == 0 && user != nullptr && *user != '\0') nlprintf(kMsgSessionEnded, user);
  return 0;
}
