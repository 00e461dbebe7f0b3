/*
 * Has another node's client carry out a backup request and turns what it sends back into local
 * status callbacks, log messages and task figures. A run opens the client-to-client session if
 * none is open, sends either the request or a stop order, then answers and decodes verbs until the
 * remote end of transaction. What must outlast one verb, such as a user abort or a recorded
 * failure, is held in a RemoteRun that lives for one call. The session and its C2C object belong
 * to the backup object and can serve several requests, until a final request, a stop order or
 * baEndRemote ends the session.
 */
#include "common/ba/walk/baremote.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/com/session.h"
#include "common/cu/iccubackrest.h"
#include "common/cu/iccutxn.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/signon/client2client.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kStatusProcessed = 68;
constexpr int kStatusFailed = 66;
constexpr int kStatusNotice = 83;
// The two answers to a diConfirm verb, the point at which a user's abort reaches the remote
// client.
constexpr short kRespGoOn = 1;
constexpr short kRespAbort = 2;
constexpr unsigned char kVoteAbort = 2;
// tsType of a diStatsNew: a progress report, the final figures, mini statistics.
constexpr unsigned kStatsProgress = 1;
constexpr unsigned kStatsFinal = 2;
constexpr unsigned kStatsMiniStats = 3;
// Carries a TxnTimerRec behind the TxnBlock pointer, so a callback must look at the code before it
// reads the item.
constexpr int kStatusTimer = 67;

// What one run keeps: whether the user aborted and the failure recorded.
struct RemoteRun {
  backupPrivObject_t* bo;
  backupSpec* spec;
  // Set by a callback that returns RC_ABORT and not cleared during the run. It stops nothing by
  // itself: the next diConfirm passes it on.
  bool userAborted = false;
  // A later failure replaces an earlier one. Any value but 0 makes the run end with
  // RC_REMOTE_BACKUP_FAILED.
  int failure = 0;
  uint64_t progressBytes = 0;  // totalBytes of the previous progress report
  double progressUsec = 0;     // elapsed time of the previous progress report

  // Without a callback the answer is RC_CONTINUE, so an unattended run is not aborted from here.
  int status(int code, TxnBlock* item) {
    int rc = bo->callback != nullptr ? bo->callback(code, item, bo->callbackData) : RC_CONTINUE;
    if (rc == RC_ABORT) userAborted = true;
    return rc;
  }
  void failed(fileSpec_t* fs, int reason) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = fs;
    item.itemRc = reason;
    status(kStatusFailed, &item);
  }
  // The record is passed under the TxnBlock type, and code 83 tells the receiver what it really
  // is. The text is only lent for the length of the call.
  void notice(uint32_t kind, char* text) {
    TxnStatusRec r{};
    r.statusKind = kind;
    r.text3 = text;
    status(kStatusNotice, reinterpret_cast<TxnBlock*>(&r));
  }
  // Message 5281 in the error log.
  void logRemoteFailure(const char* text, int rc) {
    // Stays null if no message could be built; then nothing is logged and nothing is freed.
    char* msg = nullptr;
    nlMessage(msg, MSG_REMOTE_BACKUP_FAILED, spec->remoteNodeName, spec->remoteNodeHlAddress,
              multiNode(), text, rc);
    if (msg != nullptr) {
      LogMsg(msg);
      dsFree(msg);
    }
  }
  const char* multiNode() {
    const char* m = bo->sess != nullptr ? sessGetString(bo->sess, SESS_ASNODE_NAME) : nullptr;
    // An empty string keeps the message insert valid when there is no session or no such name.
    return m != nullptr ? m : "";
  }
};

C2C* c2cOf(backupPrivObject_t* bo) { return static_cast<C2C*>(bo->c2c); }

unsigned verbCode(const unsigned char* v) {
  // An extended header (third byte 8) carries a 32-bit code.
  return iccuVerbCode(v);
}

// Leaves remoteOpen at 0 on failure, so the next request tries to connect again.
int openSession(RemoteRun& run) {
  backupPrivObject_t* bo = run.bo;
  backupSpec* spec = run.spec;
  // The object may be left over from a session that has ended, since endSession does not free it;
  // it is then used again.
  if (bo->c2c == nullptr) {
    bo->c2c = new (std::nothrow) C2C(1);
    if (bo->c2c == nullptr) return RC_NO_MEMORY;
  }
  char* local = bo->sess != nullptr ? sessGetString(bo->sess, SESS_OWN_NODE_NAME) : nullptr;
  char* multi = bo->sess != nullptr ? sessGetString(bo->sess, SESS_ASNODE_NAME) : nullptr;
  // A writable array in place of a literal, because the node names are held as char pointers.
  char empty[1] = "";
  short handle = 0;
  int rc = c2cOf(bo)->C2CInitSession(&handle, local ? local : empty, multi ? multi : empty,
                                     spec->remoteNodeName, spec->remoteNodeHlAddress,
                                     spec->remoteNodeLlAddress,
                                     bo->sess != nullptr ? sessGetOptions(bo->sess) : nullptr,
                                     bo->sess);
  if (rc != 0) {
    run.failed(spec->fileSpec, rc);
    return rc;
  }
  // Kept unsigned here and cast back to short at each use, which restores the same value.
  bo->c2cHandle = static_cast<uint16_t>(handle);
  bo->remoteOpen = 1;
  return 0;
}

int sendRequest(RemoteRun& run) {
  backupSpec* s = run.spec;
  fileSpec_t* fs = s->fileSpec;
  diBackupReq_t req{};
  req.confirms = 10;
  req.node = s->remoteNodeName;
  // Missing name parts are sent as empty strings, not as null pointers.
  req.fs = fs != nullptr && fs->fs ? fs->fs : "";
  req.hl = fs != nullptr && fs->hl ? fs->hl : "";
  req.ll = fs != nullptr && fs->ll ? fs->ll : "";
  // Only the low byte of the type is sent.
  req.backupType = s->backType & 0xFF;
  req.fullyWildcarded = s->isFullyWildcarded;
  req.wildcarded = s->isWildcarded;
  req.isSubdirsIncluded = s->isSubdirsIncluded;
  // Some request fields take their value from a specification field of another name: this one from
  // processRoot, isRootDir from skipBases and incrSpeed from inventoryMode.
  req.backupVolInfo = s->processRoot;
  req.dirsOnly = s->dirsOnly;
  req.filesOnly = s->filesOnly;
  req.journaled = s->journaled;
  req.isEntireFilespace = s->isEntireFilespace;
  req.isRootDir = s->skipBases;
  req.compression = s->compression;
  req.compressAlways = s->compressAlways;
  req.incrSpeed = s->inventoryMode;
  req.objectType = s->objectType;
  // The same flag makes endOfTxn close the session once this request is over.
  req.finished = s->remoteFinished;
  req.virtualFS = "";
  req.kvrMC = s->kvrMC;
  req.localMC = s->localMC;
  return icBackupSend(c2cOf(run.bo), static_cast<short>(run.bo->c2cHandle), &req);
}

// An object result of the remote client; a non-zero result is the run's failure.
int objectResult(RemoteRun& run, unsigned char* verb) {
  std::unique_ptr<diBackupResp_t> resp(new (std::nothrow) diBackupResp_t{});
  if (resp == nullptr) return RC_NO_MEMORY;
  int rc = iccuUnpackDiBackupResp(verb, resp.get());
  if (rc != 0) return rc;
  // The code is read as a signed 16-bit number, so 0xFFFF becomes -1.
  const int result = static_cast<short>(resp->resultCode);
  fileSpec_t* fs = fmNewFileSpec(resp->fs, resp->hl, resp->ll);
  run.failed(fs, result);
  // Freed right after the callback, which therefore must not keep the pointer.
  if (fs != nullptr) fmDeleteFileSpec(fs);
  char* text = nullptr;
  nlsprintfNoInserts(text, DccRCMap::ccMap(result));
  run.notice(BA_STATUS_KIND_REMOTE_TEXT, text != nullptr ? text : const_cast<char*>(""));
  if (result != 0) {
    run.logRemoteFailure(text != nullptr ? text : "", result);
    // An object's failure does not stop the exchange: the loop goes on receiving, and the failure
    // decides the result at the end of the transaction.
    run.failure = result;
  }
  if (text != nullptr) dsFree(text);
  return 0;
}

// A remote text cut to the field it lands in.
template <size_t N>
void copyText(char (&dst)[N], const char* src) {
  // At most N - 1 bytes are looked at, so the source needs no terminator within that range. A
  // 300-byte text going into a 256-byte field keeps 255 bytes and gains its terminator.
  const size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Counts hours, minutes and seconds only: 0:01:30 gives 90,000,000 microseconds.
double elapsedUsecOf(const nfDate& d) {
  return (d.hour * 3600.0 + d.min * 60.0 + d.sec) * 1e6;
}

// The remote operation's figures become the operation's own; run under the
// task status's mutex.
void fillStatusBlock(DccStatusBlock* b, void* data) {
  const diStatsNew_t& s = *static_cast<const diStatsNew_t*>(data);
  b->objectsExamined = s.objectsExamined;
  b->objectsCompleted = s.objectsCompleted;
  b->objectsFailed = s.objectsFailed;
  b->objectsDeleted = s.objectsDeleted;
  b->elapTime = s.elapTime;
  b->aggrRateProgress = s.aggrRateProgress;
  b->networkRateProgress = s.networkRateProgress;
  b->totalBytes = s.totalBytes;
  copyText(b->lastErrMsg, s.lastErrMsg);
  copyText(b->statusMsg, s.statusMsg);
  b->validFlag = s.validFlag;
  b->objectsExpired = s.objectsExpired;
  b->objectsRebound = s.objectsRebound;
  b->objectsUpdated = s.objectsUpdated;
  b->postCompressBytes = s.postCompressBytes;
  b->preCompressBytes = s.preCompressBytes;
  b->compressRatio = static_cast<int32_t>(s.compressRatio);
  b->usingJournal = static_cast<uint32_t>(s.usingJournal);
  // For other values the name from an earlier report stays in the block.
  if (s.usingJournal == 1) copyText(b->journaledFs, s.journaledFs);
  b->lanfreeEnabled = static_cast<uint32_t>(s.lanfreeEnabled);
  b->VsAgntBytesSent = s.VsAgntBytesSent;
  b->VsAgntBytesRecv = s.VsAgntBytesRecv;
  b->VsAgntDataBytesSent = s.VsAgntDataBytesSent;
  b->VsAgntDataBytesRecv = s.VsAgntDataBytesRecv;
  b->srvfreeEnabled = static_cast<uint32_t>(s.srvfreeEnabled);
  b->srvfreeBytes = s.srvfreeBytes;
  // The function type and the two transfer rates are taken from the final report alone, so
  // progress reports leave them as they were.
  if (s.tsType == kStatsFinal) {
    b->funcType = s.funcType;
    b->transferRate = static_cast<double>(s.transferRate);
    b->aggrTransferRate = static_cast<double>(s.aggrTransferRate);
  }
}

// Null without a controller; statistics then skips the status block but still calls the callback.
DccTaskStatus* taskStatusOf(RemoteRun& run) {
  DccBackupController* c = run.spec->controller;
  return c != nullptr ? baPipe().taskObject(c) : nullptr;
}

int statistics(RemoteRun& run, unsigned char* verb) {
  std::unique_ptr<diStatsNew_t> stats(new (std::nothrow) diStatsNew_t{});
  miniStatList list[ICCU_MINISTAT_MAX] = {};
  if (stats == nullptr) return RC_NO_MEMORY;
  int rc = iccuUnpackDiStatsNew(verb, stats.get(), list, ICCU_MINISTAT_MAX);
  if (rc != 0) return rc;
  if (DccTaskStatus* ts = taskStatusOf(run)) ts->ccFillStatusBlock(fillStatusBlock, stats.get());
  // The block above is filled for each type of report. Final figures go no further than that,
  // while the other two types also reach the callback.
  if (stats->tsType == kStatsProgress) {
    const uint64_t total = stats->totalBytes;
    TxnTimerRec t{};
    t.timerKind = TXN_TIMER_DATA;
    // Reports carry running totals, but the timer record wants the increase. Totals of 1000 and
    // then 2500 give 1000 and 1500; a following total of 300 is below the last one, so it is taken
    // as a fresh start and passed on whole.
    t.bytes = total >= run.progressBytes ? total - run.progressBytes : total;
    // Like its bytes, the report's elapsed time runs from the operation's
    // start: the transfer time adds only what passed since the last report.
    const double elapsed = elapsedUsecOf(stats->elapTime);
    t.elapsedUsec = elapsed >= run.progressUsec ? elapsed - run.progressUsec : elapsed;
    t.currentObject = 1;
    t.srvfreeBytes = stats->srvfreeBytes;
    // Moved forward only after both differences are taken, ready for the next report.
    run.progressBytes = total;
    run.progressUsec = elapsed;
    run.status(kStatusTimer, reinterpret_cast<TxnBlock*>(&t));
  } else if (stats->tsType == kStatsMiniStats) {
    for (unsigned i = 0; i < stats->numMiniStat; ++i)
      run.notice(BA_STATUS_KIND_MINISTAT, list[i].text1);
    run.notice(BA_STATUS_KIND_REMOTE_TEXT, stats->statusMsg);
  }
  return 0;
}

// Ends the session but keeps the C2C object, which openSession can use again and baEndRemote
// frees.
void endSession(backupPrivObject_t* bo) {
  c2cOf(bo)->C2CEndSession(static_cast<short>(bo->c2cHandle));
  bo->remoteOpen = 0;
}

// The end of the remote transaction: 0 clean, else the run's result.
int endOfTxn(RemoteRun& run, unsigned char* verb) {
  unsigned char vote = 0;
  int reason = 0;
  iccuUnpackEndTxn(verb, &vote, &reason);
  backupSpec* s = run.spec;
  // Set when this run was itself the order to stop, so an abort vote is the expected answer and is
  // not reported as a failed object.
  const bool abortRequest = s->remoteAbortCode != 0;
  int result = 0;
  if (vote == kVoteAbort || reason != 0) {
    if (!abortRequest) {
      const int why = static_cast<short>(reason);
      run.failed(s->fileSpec, why);
      run.logRemoteFailure("---\n", why);
      run.failure = why;
      // Takes effect only when the reason is 0, because a recorded failure overrides it below.
      result = RC_CONTINUE;
    } else {
      run.failure = s->remoteAbortCode;
    }
  }
  // Otherwise the session stays open for the next request of the same backup object.
  if (abortRequest || s->remoteFinished) endSession(run.bo);
  // A vote to abort without a reason has been reported and is not a failure.
  if (run.failure != 0) return RC_REMOTE_BACKUP_FAILED;
  return result;
}

}  // namespace

int baHandleRemote(backupPrivObject_t* bo, backupSpec* spec) {
  if (bo == nullptr || spec == nullptr) return RC_INVALID_PARM;
  RemoteRun run{bo, spec};
  // A session left open by an earlier request is used again, with the handle stored in the backup
  // object.
  if (bo->remoteOpen == 0) {
    int rc = openSession(run);
    if (rc != 0) return rc;
  }
  C2C* c2c = c2cOf(bo);
  const short handle = static_cast<short>(bo->c2cHandle);
  if (spec->remoteAbortCode == 0) {
    int rc = sendRequest(run);
    if (rc != 0) return rc;
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = spec->fileSpec;
    // The operand counts as processed once the request has been sent, before any result has come
    // back.
    run.status(kStatusProcessed, &item);
  } else {
    icKillProcessSend(c2c, handle, spec->remoteAbortCode);
  }
  for (;;) {
    // Repeated on each turn, because answering a confirmation puts this side in the sending role.
    int rc = c2c->C2CPutSessInRecvState(handle);
    if (rc == 0) rc = c2c->C2CRecvVerbBuffer(handle);
    // The early returns in this loop leave remoteOpen set, so the session is still there for
    // baEndRemote to end.
    if (rc != 0) return rc;
    unsigned char* verb = c2c->C2CGetVerbBuffer(handle);
    if (verb == nullptr) return -1;
    const unsigned code = verbCode(verb);
    if (code == VB_diConfirm) {
      // The answer is packed into the buffer that held the confirmation, so nothing can be read
      // from that verb afterwards. After an abort answer the loop still waits for the end of the
      // transaction.
      iccuPackResponse(verb, run.userAborted ? kRespAbort : kRespGoOn);
      rc = c2c->C2CSendVerbBuffer(handle);
      if (rc != 0) return rc;
    } else if (code == VB_diBackupResp) {
      rc = objectResult(run, verb);
      if (rc != 0) return rc;
    } else if (code == VB_diStatsNew) {
      rc = statistics(run, verb);
      if (rc != 0) return rc;
    } else if (code == VB_diEndTxn) {
      return endOfTxn(run, verb);
    } else {
      TRACE(TR_TXN, "baHandleRemote: unexpected verb 0x%x\n", code);
      return RC_PROTOCOL_ERROR;
    }
  }
}

// May be called again or without a session: the pointer is cleared at the end. An open session is
// ended before its object is deleted.
void baEndRemote(backupPrivObject_t* bo) {
  if (bo == nullptr || bo->c2c == nullptr) return;
  if (bo->remoteOpen) endSession(bo);
  delete c2cOf(bo);
  bo->c2c = nullptr;
}
