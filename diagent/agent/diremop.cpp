#include "diagent/agent/diremop.h"

#include "common/ba/objects/remmon.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuremop.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diremop.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr uint8_t kMoverServerFree = 3;

}  // namespace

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
  if (rc == RC_OK || rc == RC_FINISHED)
    dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  else
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return 0;
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhQryRemoteOperations, diQryRemoteOperations), true);
}  // namespace
