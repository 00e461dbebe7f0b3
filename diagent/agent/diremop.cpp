/*
 * Answers two browser requests about operations the server runs. The listing asks the server for
 * its process list, sends one entry per operation with the type translated by diRemoteOpKind, and
 * closes with diEndTxn even after a failure. The watch builds a backup controller and a status
 * output for one operation, queues a single monitor request that carries the token, and blocks
 * until it ends; its result is the return code and it sends no diEndTxn itself. Both check the
 * server session first.
 */
#include "diagent/agent/diremop.h"

#include <cstring>
#include <new>

#include "common/ba/objects/remmon.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/dibstatus.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuremop.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diremop.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr uint8_t kMoverServerFree = 3;
// The browser is asked every five seconds whether the watch goes on.
constexpr unsigned kWatchConfirmSeconds = 5;

// The controller and status output of one watch, gone with it.
struct Watch {
  DccBackupController* ctl = nullptr;
  DdiBStatusOutput* out = nullptr;
  fileSpec_t* spec = nullptr;
  // The controller goes first because it was given the status output and could still use it. spec
  // is non-null here only when the watch ended before handing it to the controller.
  ~Watch() {
    delete ctl;
    delete out;
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

}  // namespace

// The mover matters only for types 1 and 3: type 1 gives 14 with mover 3 and 18 with another, type
// 3 gives 22 or 20. A type not listed, such as 7, passes through unchanged.
uint8_t diRemoteOpKind(uint8_t operationType, uint8_t moverType) {
  const bool serverFree = moverType == kMoverServerFree;
  switch (operationType) {
    case 1: return serverFree ? 14 : 18;
    case 2: return 19;
    case 3: return serverFree ? 22 : 20;
    case 4: return 20;
    case 9: return 28;
    default: return operationType;
  }
}

int diQryRemoteOperations(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  dicuGetRemoteOpQryRequest(browser);
  ProcessList_t* list = new_ProcessList();
  if (list == nullptr) {
    // Nothing could be asked: the browser is shown an empty listing.
    dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
    return 0;
  }
  rc = pmGetProcessList(server, list);
  // A failed query leaves the count at 0, so the loop is skipped and rc goes straight to the
  // closing vote.
  const unsigned count = rc == RC_OK ? list->pmGetNumEntries(list) : 0;
  for (unsigned i = 0; i < count && rc == RC_OK; ++i) {
    const ProcessEntry_t* e = list->pmGetItemAt(list, i);
    if (e == nullptr) break;
    const dicuRemoteNames_t source{e->sourceFsName, e->sourceHL, e->sourceLL};
    const dicuRemoteNames_t dest{e->destFsName, e->destHL, e->destLL};
    rc = dicuSendRemoteOpQryResp(
        browser, e->processID, e->procStartTime, e->procToken, e->remoteMoverType,
        diRemoteOpKind(e->operationType, e->remoteMoverType), source, dest, e->elapsedTime,
        e->bytesMoved, e->totalBytesInOp, e->nodeName, e->status, e->percentComplete,
        e->initiatingAdmin, e->valuesToIgnore);
  }
  delete_ProcessList(list);
  TRACE(TR_VERBINFO, "diQryRemoteOperations(): %u operations, rc %d\n", count, rc);
  // RC_FINISHED counts as a complete listing and is told as success. After another failure the
  // entries already sent stand, and the abort vote carries the code.
  if (rc == RC_OK || rc == RC_FINISHED)
    dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  else
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return 0;
}

int diRemoteOpProgress(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return rc;
  unsigned char token[DICU_PROC_TOKEN_BLOCK];
  uint8_t mover = 0, operation = 0;
  rc = dicuGetRemoteOpProgressRequest(browser, token, &mover, &operation);
  if (rc != RC_OK) return rc;

  Watch w;
  w.ctl = new (std::nothrow) DccBackupController();
  if (w.ctl == nullptr) return RC_NO_MEMORY;
  // Static, so the address given to the controller stays valid after this function returns; it
  // keeps its value between watches and must be cleared for each.
  static int finished;
  finished = 0;
  auto* threads =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  clientOptions* opts =
      server->sessGetOptions != nullptr ? server->sessGetOptions(server) : nullptr;
  if (opts == nullptr) opts = optionsP;
  const int resources = opts != nullptr ? static_cast<int>(opts->opt.RESOURCEUTILIZATION) : 0;
  rc = w.ctl->bacInit(threads, &finished, server, server, 1, resources, operation, 0);
  if (rc != RC_OK) return rc;
  w.out = new (std::nothrow) DdiBStatusOutput(server, browser);
  if (w.out == nullptr) return RC_NO_MEMORY;
  w.ctl->bacSetOutputObject(w.out, 0, 0, 0);
  w.out->initBStatusOutput(kWatchConfirmSeconds);

  w.spec = fmNewFileSpec("", "", "");
  if (w.spec == nullptr) return RC_NO_MEMORY;
  backupSpec bs = baInitDefaultSpec(w.spec, BACKTYPE_MONITOR);
  // Strictly greater, so at least one byte of funcText lies beyond the copied token.
  static_assert(sizeof bs.funcText > DICU_PROC_TOKEN_BLOCK);
  memcpy(bs.funcText, token, DICU_PROC_TOKEN_BLOCK);
  bs.funcFlag = operation;
  bs.funcFlag2 = mover;
  rc = w.ctl->bacRequestHandler(server, &bs);
  // A queued request's file specification is the controller's to free.
  w.spec = nullptr;
  if (rc == RC_OK) {
    // Tells the controller that this one request is the whole list, which it has to know before
    // the wait.
    w.ctl->bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    rc = w.ctl->bacWaitTillComplete(0);
  }
  TRACE(TR_VERBINFO, "diRemoteOpProgress(): the watch ended with %d\n", rc);
  return rc;
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhQryRemoteOperations, diQryRemoteOperations),
                         diSetHandler(dhRemoteOpProgress, diRemoteOpProgress), true);
}  // namespace
