/*
 * Fills one constant table with the functions the backup walk calls to reach the pipeline, and
 * hands that table to the walk. Most entries point straight at pipeline functions. Small local
 * adapters cover calls whose shape differs, such as member functions of the controller or calls
 * that need the producer's private block. The adapters keep no state of their own, so control
 * passes from the walk through the table to the pipeline and the result comes straight back.
 */
#include "common/ba/pipeline/walkcalls.h"

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/sparsetree.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/walk/bapipecalls.h"

namespace {

// The reopen feedback of the producer's session takes its private block.
int reopenFeedback(Sess_o* sess, unsigned char phase, txnProducerObject_t* p, char* text) {
  return tlHandleReopenCallBackProd(sess, phase, p != nullptr ? p->priv : nullptr, text);
}

// A stand-in producer without a private block keeps no tree.
int addToSparseTree(txnProducerObject_t* p, fileSpec_t* dir, Attrib* attrib) {
  // Without a private block the answer is 0 and nothing is added. Unlike reopenFeedback, p itself
  // must not be null here.
  return p->priv != nullptr ? tlAddToSparseTree(&p->priv->sparse, dir, attrib) : 0;
}

// A member function cannot be stored as a plain function pointer, so this adapter and the two
// below take the controller as their first argument. It is dereferenced unchecked and must not be
// null.
int changeReturnNum(DccBackupController* c, baCtype_t which, int change, char* fsName) {
  return c->bacChangeReturnNum(which, change, fsName);
}
int requestHandler(DccBackupController* c, Sess_o* sess, backupSpec* spec) {
  return c->bacRequestHandler(sess, spec);
}
DccTaskStatus* taskObject(DccBackupController* c) { return c->bacGetTaskObject(); }

int closeResp(Comm_p* sess, Comm_p* resp) { return jnlClose(sess, resp); }

// The initializers must stay in the order in which the struct declares its members, or the table
// does not compile. The table has static lifetime, so the address given out at installation stays
// valid while walks run.
const baPipelineCalls_t kWalkCalls = {
    .newProducer = tlNewProducerTxn,
    .initLimits = tlInitialzeEx,
    .deleteProducer = tlDeleteProducerTxn,
    .reopenFeedback = reopenFeedback,
    .txnQ = tlGetTxnQ,
    .snapObj = tlGetSnapObjP,
    .idObject = tlGetIdObject,
    .setCompressStates = tlSetCompressStates,
    .setTxnType = tlSetTxnType,
    .setTxnFilesOnly = tlSetTxnFilesOnly,
    .setSparseTree = tlSetSparseTree,
    .setPluginObj = tlSetPluginObjP,
    .sessLock = tlProducerSessLock,
    .initFuncSpec = tlInitFuncSpecInfo,
    .createFuncSpec = tlCreateFuncSpecInfo,
    .setFuncSpecRc = tlSetFuncSpecRC,
    .funcSpecRc = tlGetFuncSpecRC,
    .setFsUpdateTimes = tlSetFuncSpecfsUpdateTimes,
    .addFailCount = AddFailCount,
    .setProdFinished = tlSetProdFinished,
    .init = tlInit,
    .initGroup = tlInitGroup,
    .end = tlEnd,
    .abort = tlAbort,
    .removeDirEntries = tlRemoveDirEntries,
    .backObj = tlBackObj,
    .backRebind = tlBackRebind,
    .archFile = tlArchFile,
    .insertObjId = tlInsertObjId,
    .backImage = tlBackImage,
    .monitorProcess = tlMonitorProcess,
    .backMvx = tlBackMvx,
    .backQd9 = tlBackQd9,
    .addToSparseTree = addToSparseTree,
    .changeReturnNum = changeReturnNum,
    .requestHandler = requestHandler,
    .taskObject = taskObject,
    .jnlNotify = jnlNotify,
    .jnlQuery = jnlQuery,
    .jnlStartReader = JnlStartQueryResponseThread,
    .jnlEndReader = jnlEndQueryResponseThread,
    .jnlNextResp = jnlNextQueryResp,
    .jnlCloseResp = closeResp,
};

}  // namespace

void txnInstallWalkCalls() { baSetPipelineCalls(&kWalkCalls); }
