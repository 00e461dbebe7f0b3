/*
 * Carries a no-query restore from its request to the closing end signal, and an object-set restore
 * in a simpler form without restart. nqrNoQryRestore packs the options block, sends the request
 * and lets RestoreFiles drain the stream, going round again after a lost session or a refused
 * restart. Its passes share the restart point and the link table, while the consumers of one
 * restore share nqrSessionLoss under the controller's count lock. An object set takes two calls:
 * nqrSendObjectNQRRequest sends, then nqrPerformObjectNQR receives. On both paths nqrSetMountMode
 * must run before InitOptionsInfo, which copies the mount setting it leaves.
 */
#include "common/ba/restore/nqrrequest.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/restore/nqrloop.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/resttransform.h"
#include "common/com/session.h"
#include "common/cu/curestor.h"
#include "common/cu/cuverb.h"
#include "common/dc/dclist.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int REPLACE_NO = 3;
constexpr unsigned END_NQR_REASON_OFF = 4;  // abortReasonCode of EndNoQueryRestore
constexpr int RC_USER_ABORT = 101;
constexpr int RC_SKIPPED_SOME = 69;

// Writes the high byte first, whatever the host's byte order: 1282 (0x0502) becomes 05 02.
// Anything above 65535 would lose its upper bits, so callers check sizes beforehand.
void putU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

// The destination's full name as the block carries it: with the directory
// delimiter appended when it names a directory only.
bool destinationName(fileSpec_t* dest, std::string* out) {
  const char* full = fmGetFullName(dest);
  if (full == nullptr) return false;
  out->assign(full);
  // A destination without a file name is a directory, even when it is a
  // file space's own top: the delimiter says so to the restart, which parses
  // the name back.
  const bool noFile = dest->ll == nullptr || dest->ll[0] == '\0';
  const std::string delim = dest->dirDelimiterStr;
  // The size test comes first because a name shorter than the delimiter would make the subtraction
  // wrap and the compare start out of range.
  const bool ends = out->size() >= delim.size() &&
                    out->compare(out->size() - delim.size(), delim.size(), delim) == 0;
  if (noFile && !out->empty() && !ends) out->append(delim);
  return true;
}

}  // namespace

// Starts from a fresh RestartOpts_t, so the fields skipped for missing global data or a missing
// session keep their defaults. It takes the mount wait as it stands now, so a later
// nqrSetMountMode does not reach options already built.
int InitOptionsInfo(void* rObj, RestoreSpec_t* spec, RestartOpts_t* opts) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  *opts = RestartOpts_t{};
  // Only the copy in opts is translated here; ro->objType keeps its value, which the object-set
  // request relies on because it sends ro->objType itself.
  opts->objType = ro->objType == NQR_OBJ_ANY ? NQR_OBJ_ANY_SENT : ro->objType;
  int replaceFile = 0;
  if (ro->restGlobalDataP != nullptr) {
    opts->mountWait = static_cast<uint8_t>(ro->restGlobalDataP->getMountWait());
    ro->restGlobalDataP->getReplace(&replaceFile, nullptr);
  }
  // The server asks before each object's data only when the answer may be no.
  opts->confirmsRequested = (spec->restoreIfNewer || replaceFile == REPLACE_NO) ? 1 : 0;
  opts->requestMigrInfo = 0;
  opts->aclInfoRequested = 0;
  clientOptions* o = ro->sessP != nullptr ? sessGetOptions(ro->sessP) : nullptr;
  if (o != nullptr) opts->maxTxnByteLimit = o->opt.TXNBYTELIMIT;
  opts->minFileSize = NQR_MIN_FILE_SIZE;
  opts->includeTopDir = spec->bFilesOnly ? 0 : 2;
  // Copied whether or not bPitDate is set; the callers of cuNoQryRestore choose the date argument
  // by bPitDate on their own.
  opts->pitDate = spec->pitDate;
  return 0;
}

// Packs three option bytes, the source name, the destination name, the restoreIfNewer byte and the
// delta subpath, in that order. Each name follows a two-byte length that counts its closing zero.
// The fixed part written is 3 + 2 + 2 + 1 + 2 = 10 bytes, so a source of "/home/a" with no
// destination and no subpath has n1 = 8 and gives *len = 18. The block must hold
// NQR_OPTIONS_BLOCK_SIZE bytes; on an error neither it nor *len is written.
int buildOptionsInfo(void* rObj, RestoreSpec_t* spec, unsigned char* block, unsigned short* len) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  const char* src = fmGetFullName(spec->srcFileSpec);
  if (src == nullptr) return RC_NO_MEMORY;
  std::string dest;
  if (spec->destFileSpec != nullptr && !destinationName(spec->destFileSpec, &dest))
    return RC_NO_MEMORY;
  const char* sub = ro->dcSubPath != nullptr ? ro->dcSubPath : "";

  // Every length is known before a byte is written: the names together may
  // reach far beyond the buffer.
  const size_t n1 = std::strlen(src) + 1;
  // Length 0 means that the request has no destination. A destination whose name is empty still
  // counts its zero and gives 1, so the two cases stay apart.
  const size_t n2 = spec->destFileSpec != nullptr ? dest.size() + 1 : 0;
  // A null and an empty subpath are sent alike, as length 0 with no bytes after it.
  const size_t n3 = sub[0] != '\0' ? std::strlen(sub) + 1 : 0;
  const size_t total = NQR_OB_FIXED_SIZE + n1 + n2 + n3;
  // This check bounds every copy below, so a field added to the block must also be counted in
  // total.
  if (total > NQR_OPTIONS_BLOCK_SIZE) {
    TRACE(TR_RESTORE, "buildOptionsInfo: options of %u bytes exceed the %u-byte block\n",
          static_cast<unsigned>(total), NQR_OPTIONS_BLOCK_SIZE);
    return RC_OPERAND_TOO_LONG;
  }

  int replaceFile = 0;
  if (ro->restGlobalDataP != nullptr) ro->restGlobalDataP->getReplace(&replaceFile, nullptr);
  unsigned char* p = block;
  *p++ = static_cast<unsigned char>(spec->preservePath);
  *p++ = static_cast<unsigned char>(replaceFile);
  *p++ = spec->procSubDirs == 1 ? NQR_SUBDIRS_YES : NQR_SUBDIRS_NO;
  putU16(p, static_cast<unsigned>(n1));
  p += 2;
  std::memcpy(p, src, n1);
  p += n1;
  putU16(p, static_cast<unsigned>(n2));
  p += 2;
  if (n2 != 0) {
    std::memcpy(p, dest.c_str(), n2);
    p += n2;
  }
  *p++ = spec->restoreIfNewer ? 1 : 0;
  putU16(p, static_cast<unsigned>(n3));
  p += 2;
  if (n3 != 0) {
    std::memcpy(p, sub, n3);
    p += n3;
  }
  *len = static_cast<unsigned short>(p - block);
  TRACE(TR_RESTORE, "buildOptionsInfo: final optionsInfoSize in bytes: %d.  Bytes left: %d\n",
        static_cast<int>(*len), static_cast<int>(NQR_OPTIONS_BLOCK_SIZE - *len));
  return 0;
}

fileSpec_t* nqrBuildRequestSpec(RestoreSpec_t* spec) {
  fileSpec_t* req = fmFileSpecDup(spec->srcFileSpec);
  if (req == nullptr) return nullptr;
  if (spec->procSubDirs == 1) {
    std::string tail(req->dirDelimiterStr);
    tail += "*";
    if (fmConCat(req, tail.c_str(), FM_PART_LL) != 0) {
      fmDeleteFileSpec(req);
      return nullptr;
    }
  }
  return req;
}

namespace {

// Sends the end signal and reads its answer: 0 or the failure.
int sendEndSignal(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  if (ro->objType == NQR_OBJ_ANY) ro->objType = NQR_OBJ_ANY_SENT;
  RestartOpts_t opts;
  InitOptionsInfo(ro, spec, &opts);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> req(nqrBuildRequestSpec(spec),
                                                          fmDeleteFileSpec);
  if (!req) return RC_NO_MEMORY;
  unsigned char block[NQR_OPTIONS_BLOCK_SIZE];
  unsigned short len = 0;
  int rc = buildOptionsInfo(ro, spec, block, &len);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured before sending EndSignal. rc = %d from "
          "buildOptionsInfo.\n",
          rc);
    return rc;
  }
  // Without a point in time the date goes as null here, whereas sendAndReceive passes minus
  // infinity.
  rc = cuNoQryRestore(ro->sessP, req.get(), spec->nodeName, spec->ownerName, &opts, NQR_END,
                      block, len, spec->bPitDate ? &spec->pitDate : nullptr, &spec->ProcessLAN,
                      &spec->restoreObjInfoDate, nullptr);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured while sending EndSignal (rc = %d).\n", rc);
    return rc;
  }
  unsigned char* verb = nullptr;
  unsigned code = 0;
  rc = cuRecvVerb(ro->sessP, &verb, &code);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: Error occured while receiving EndSignalResponse (rc = "
          "%d).\n",
          rc);
    return rc;
  }
  // The length must exceed 4, since the reason is the byte at offset 4 and a shorter verb would be
  // read past its end.
  if (code != VB_EndNoQueryRestore || cuVerbLen(verb) <= END_NQR_REASON_OFF) {
    trLogVerb(trSrcFile, __LINE__, TR_RESTORE, verb);
    return RC_PROTOCOL_ERROR;
  }
  // A nonzero reason becomes the return code itself and, through nqrNotifyEndOfNoQryRestore, the
  // result of the restore.
  const int reason = verb[END_NQR_REASON_OFF];
  if (reason != 0) {
    TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", reason);
    TRACE(TR_RESTORE,
          "nqrNotifyEndOfNoQryRestore: EndSignalResponse contained abortCode = %d).\n", reason);
    return reason;
  }
  TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: EndSignalResponse successful.\n");
  return 0;
}

}  // namespace

// Signals the end only for the codes that count as a finished restore: 0, 69 and 101. A failure of
// the signal replaces rc, otherwise rc comes back: 69 with a good answer stays 69, while 0 with
// abort reason 4 becomes 4. The session must not be null.
int nqrNotifyEndOfNoQryRestore(void* rObj, RestoreSpec_t* spec, int rc, int bReport) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  int outcome = 0;
  if (ro->sessP->sessTestFuncMap(ro->sessP, CAP_LANFREE_FIELDS) == 0) {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = No (Server is DownLevel)\n");
  } else if (rc != 0 && rc != RC_SKIPPED_SOME && rc != RC_USER_ABORT) {
    // The restore did not end: the server keeps its state for a restart.
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = %s, rc = %d\n", "No", rc);
  } else {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = %s, rc = %d\n", "Yes", rc);
    outcome = sendEndSignal(ro, spec);
  }
  if (outcome == 0) outcome = rc;
  // Tests the combined outcome and not rc, so a user abort whose end signal failed is still
  // reported, with the signal's code.
  if (bReport == 1 && outcome != RC_USER_ABORT && outcome != RC_SRV_NO_MATCH &&
      ro->callback != nullptr)
    ro->callback(RCB_FINISHED, ro->cbDataP, ro->cbUserDataP, outcome, 0, 0.0, 0);
  return outcome;
}

namespace {

constexpr int RC_CONTINUE = 140;
constexpr uint8_t NQR_OBJ_FILES_AND_DIRS = 5;
constexpr unsigned COMM_METHOD_VIRTUAL = 5;  // session attribute 26 over the virtual server

// Without a callback the answer is RC_CONTINUE, so the callers' tests for RC_USER_ABORT fail and
// the restore goes on unattended.
int report(RestorePrivObject_t* ro, int type, int value) {
  if (ro->callback == nullptr) return RC_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

}  // namespace

// Prompting needs both TAPEPROMPT and VERBOSE. The choice is stored twice, as mount wait 1 (ask)
// or 2 (do not ask) and as the session's flag; nqrNoQryRestore sets the flag again from the mount
// wait before a retry.
void nqrSetMountMode(void* rObj) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  clientOptions* o = ro->sessP != nullptr ? sessGetOptions(ro->sessP) : nullptr;
  const bool ask = o != nullptr && o->opt.TAPEPROMPT && o->opt.VERBOSE;
  if (ro->restGlobalDataP != nullptr) ro->restGlobalDataP->setMountWait(ask ? 1 : 2);
  if (ro->sessP != nullptr) sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, ask ? 1 : 0);
}

namespace {

// The object-set reader matches a request's path and name apart, a path
// that ends in the match-all standing for every level below it: there the
// subdirectories are asked for by the path, the name staying as it is.
fileSpec_t* objectSetRequestSpec(RestoreSpec_t* spec) {
  if (spec->procSubDirs != 1) return nqrBuildRequestSpec(spec);
  fileSpec_t* req = fmFileSpecDup(spec->srcFileSpec);
  if (req == nullptr) return nullptr;
  const std::string delim = req->dirDelimiterStr;
  std::string hl = req->hl != nullptr ? req->hl : "";
  if (hl.empty() || hl.compare(hl.size() - delim.size(), delim.size(), delim) != 0) hl += delim;
  hl += "*";
  if (fmSetPathName(req, hl.c_str()) != 0) {
    fmDeleteFileSpec(req);
    return nullptr;
  }
  return req;
}

}  // namespace

// Only sends the request; on 0 the stream is waiting on the session and nqrPerformObjectNQR has to
// receive it. A user abort can also be returned after the request went out, when the callback
// refuses to wait for the files.
int nqrSendObjectNQRRequest(void* rObj, RestoreSpec_t* spec, int bLast, unsigned tocSetToken) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  if (report(ro, RCB_START, 0) == RC_USER_ABORT) return RC_USER_ABORT;
  // The object-set verb takes 0xFF for any, where NoQueryRestore takes 5.
  if (ro->objType == NQR_OBJ_FILES_AND_DIRS) ro->objType = NQR_OBJ_ANY;
  nqrSetMountMode(ro);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> req(objectSetRequestSpec(spec),
                                                          fmDeleteFileSpec);
  if (!req) return RC_NO_MEMORY;
  // A file space named in spec replaces the one duplicated from the source, in the request's copy
  // only.
  if (spec->fsName != nullptr && fmSetFileSpace(req.get(), spec->fsName) != 0) return RC_NO_MEMORY;
  RestartOpts_t opts;
  InitOptionsInfo(ro, spec, &opts);
  int rc = cuObjNoQryRestore(ro->sessP, spec->nodeName, spec->ownerName, spec->objectSetName,
                             spec->objClass, spec->nodeName, spec->ownerName, ro->objType,
                             req.get(), opts.includeTopDir, opts.confirmsRequested,
                             opts.minFileSize, opts.maxTxnByteLimit, bLast ? 1 : 0, tocSetToken);
  if (rc != 0) {
    TRACE(TR_RESTORE, "NoQryRestore: cuNoQueryRestore received rc: %d\n", rc);
    return rc;
  }
  if (sessGetUint16(ro->sessP, SESS_COMM_METHOD) != COMM_METHOD_VIRTUAL &&
      report(ro, RCB_WAIT_FOR_FILES, 0) == RC_USER_ABORT)
    return RC_USER_ABORT;
  return 0;
}

// Reports the finish itself, because this path does not pass through nqrNotifyEndOfNoQryRestore.
// No link table is handed over, so hard-link groups last for this single pass.
int nqrPerformObjectNQR(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  TRACE(TR_RESTORE, "Entering --> nqrPerformObjectNQR\n");
  // An object-set stream is never restarted: no restart point, no end signal.
  char restartName[NQR_RESTART_NAME_SIZE] = "";
  const int rc = RestoreFiles(ro, spec, restartName);
  if (rc != RC_USER_ABORT && rc != RC_SRV_NO_MATCH) report(ro, RCB_FINISHED, rc);
  if (rc != 0) TRACE(TR_RESTORE, "NoQryRestore: Leaving with rc: %d (dec)\n", rc);
  return rc;
}

namespace {

// Used in two ways: recoverSession returns it for another pass, and the status callback answers
// with it to accept a restore without restart.
constexpr int RC_RETRY = 143;
constexpr int RC_NO_RESTART = 37;  // the server cannot restart this restore
constexpr int RC_LANFREE_LOST = 500;
constexpr uint8_t DEST_VIRTUAL_SERVER = 1;  // session attribute 61 over the virtual server
constexpr int NQR_LAST_SESSION_WAIT_MS = 1000;

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;

// The reopen's questions go to the restore's status callback.
int reopenFeedback(Sess_o*, unsigned char state, void* data, char*) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(data);
  if (ro->callback == nullptr) return RC_CONTINUE;
  // The states map onto consecutive callback types: state 1 gives RCB_REOPEN_FIRST, state 2 the
  // one after it.
  return ro->callback(RCB_REOPEN_FIRST + state - 1, ro->cbDataP, ro->cbUserDataP, 0, 0, 0.0, 0);
}

int reopen(RestorePrivObject_t* ro) { return ReopenSess(ro->sessP, reopenFeedback, ro); }

// After a lost session (rc < 0, or another consumer's): 143 to restart on
// a reopened session, else the pass's end.
int recoverSession(RestorePrivObject_t* ro, RestoreSpec_t* spec, int rc, char* restartName) {
  DccRestoreController* rc_p = ro->rCP;
  if (rc_p == nullptr) {
    const int r = reopen(ro);
    return r == 0 ? RC_RETRY : r;
  }
  // changeReturnNum takes the count lock itself and the lock is never taken
  // twice: the count is read before it is held here.
  const int consumers = rc_p->changeReturnNum(RC_NUM_CONSUMERS, 0);
  rc_p->getNumLock();
  // The first loss fixes the number of sessions, so later losses are counted against the same
  // total even if the consumer count has changed meanwhile.
  if (nqrSessionLoss.numSessions == 0) nqrSessionLoss.numSessions = consumers;
  ++nqrSessionLoss.numFailed;
  // Both values are taken while the lock is held, since another consumer may change the counters
  // as soon as it is freed.
  const int sessions = nqrSessionLoss.numSessions;
  // The counters are cleared below only for more than one session. A lone session lost twice would
  // give 1 - 2 = -1, hence the fixed 0.
  const int running = sessions == 1 ? 0 : sessions - nqrSessionLoss.numFailed;
  rc_p->freeNumLock();
  TRACE(TR_RESTORE, "nqrNoQryRestore: comm fail numSession %d\n", running);
  if (running > 0) return rc;
  psThreadDelay(NQR_LAST_SESSION_WAIT_MS);
  // Over the virtual server nothing is reopened here; the code 500 ends the loop in
  // nqrNoQryRestore.
  if (sessGetUint8(ro->sessP, SESS_DESTINATION) == DEST_VIRTUAL_SERVER) return RC_LANFREE_LOST;
  Logoff(ro->sessP);
  rc_p->resetAbortProcessing();
  TRACE(TR_RESTORE, "nqrNoQryRestore: Calling ReopenSess\n");
  const int r = reopen(ro);
  if (r != 0) {
    rc_p->forceRetCode(r);
    return r;
  }
  dateSetMinusInfinite(&spec->restoreObjInfoDate);
  // The loop in nqrNoQryRestore also tests the controller's code after each pass. A negative code
  // left here would make the next pass look like another lost session even if it went well.
  rc_p->forceRetCode(0);
  if (sessions > 1) {
    // Other consumers' objects are unknown here: the restart begins at the
    // server's first object.
    restartName[0] = '\0';
    rc_p->getNumLock();
    nqrSessionLoss = nqrSessionLoss_t{0, 0};
    rc_p->freeNumLock();
  }
  return RC_RETRY;
}

// One pass: the request sent with its restart byte, then the stream.
int sendAndReceive(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* req,
                   RestartOpts_t* opts, const unsigned char* block, unsigned short len,
                   char* restartName, NqrLinkTable* links, bool* restartDone) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  // On a restart the same request and block go out again; bRestartSpec alone selects the code, so
  // the caller must set it before each pass.
  int rc = cuNoQryRestore(ro->sessP, req, spec->nodeName, spec->ownerName, opts,
                      spec->bRestartSpec ? NQR_RESTART : NQR_START, block, len,
                      spec->bPitDate ? &spec->pitDate : &minus, &spec->ProcessLAN,
                      &spec->restoreObjInfoDate, nullptr);
  if (rc != 0) {
    TRACE(TR_RESTORE, "NoQryRestore: cuNoQueryRestore received rc: %d\n", rc);
    return rc;
  }
  if (!spec->bSubRequest && report(ro, RCB_WAIT_FOR_FILES, 0) == RC_USER_ABORT)
    return RC_USER_ABORT;
  return RestoreFiles(ro, spec, restartName, links, restartDone);
}

// The delta list of the restore works for a no-query stream: its working
// directory is named after the request (kept from the restart record or the
// first request when there is one already).
void prepareDeltaList(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* req) {
  dcListObj_t* list = ro->dcListP;
  // The list is the operation's, shared by every consumer: its state is the
  // opening request's, set and cleared by that request's consumer alone.
  if (list == nullptr || !psDeltaCompressSupported() || spec->bSubRequest) return;
  list->restoreKind = DC_RESTORE_NQR;
  list->streamIncomplete = 1;
  char* sub = ro->dcSubPath;
  if (spec->bRestartSpec == 1) {
    list->restartFlag = 1;
    TRACE(TR_RESTORE, "nqrNoQryRestore: Starting a RESTART RESTORE\n");
  }
  if (sub == nullptr) return;
  // A restart keeps a subpath it already has, so that it finds the earlier working directory
  // again; a new restore overwrites whatever is there.
  if (sub[0] == '\0' || (spec->bRestartSpec != 1 && !spec->bSubRequest))
    rcBuildDcSubPath(sub, fmGetFullName(req), "N");
  list->setListObjReconDir(list, sub);
}

// The working files and directories go once the stream is complete; a cut
// plain no-query restore keeps them for its restart.
void finishDeltaList(RestorePrivObject_t* ro, const RestoreSpec_t* spec) {
  dcListObj_t* list = ro->dcListP;
  if (list == nullptr || spec->bSubRequest || list->itemList == nullptr ||
      list->dirList == nullptr)
    return;
  if (list->restoreKind == DC_RESTORE_NQR && list->streamIncomplete) return;
  list->cleanUp(ro, list);
  list->destroyMemPool(list);
}

}  // namespace

// Each turn of the loop is one pass over the stream. A retry after a lost session continues from
// restartName, a restart asked for by the caller begins with an empty name, and a refused restart
// may be repeated as a plain start. Besides its result it changes spec (bRestartSpec, ProcessLAN,
// restoreObjInfoDate) and ro->objType, so the caller finds them as the last pass left them.
int nqrNoQryRestore(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(rObj);
  TRACE(TR_RESTORE, "Entering --> nqrNoQryRestore\n");
  if (report(ro, RCB_START, 0) == RC_USER_ABORT) return RC_USER_ABORT;
  if (ro->objType == NQR_OBJ_ANY) ro->objType = NQR_OBJ_ANY_SENT;
  nqrSetMountMode(ro);
  RestartOpts_t opts;
  InitOptionsInfo(ro, spec, &opts);
  SpecPtr req(nqrBuildRequestSpec(spec), fmDeleteFileSpec);
  if (!req) return RC_NO_MEMORY;
  char restartName[NQR_RESTART_NAME_SIZE] = "";
  bool restartDone = false;  // the object of restartName was finished
  std::unique_ptr<NqrLinkTable, void (*)(NqrLinkTable*)> links(nqrNewLinkTable(), nqrDeleteLinkTable);
  if (!links) return RC_NO_MEMORY;
  // Must come before the loop: buildOptionsInfo packs the subpath built here, and the restart flag
  // depends on bRestartSpec as the caller gave it, which the loop overwrites.
  prepareDeltaList(ro, spec, req.get());

  int rc = 0;
  int retries = 0;
  bool retryWithoutRestart = false;
  do {
    // restartName is deliberately not cleared in this branch: it holds what the cut pass stored,
    // or is already empty when recoverSession gave up the restart point.
    if (rc == RC_RETRY) {
      const bool ask = ro->restGlobalDataP != nullptr && ro->restGlobalDataP->getMountWait() == 1;
      sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, ask ? 1 : 0);
      spec->bRestartSpec = 1;
      dateSetMinusInfinite(&spec->restoreObjInfoDate);
      // A restarted pass asks for confirmation even when neither restoreIfNewer nor the replace
      // setting called for it.
      opts.confirmsRequested = 1;
      ++retries;
      TRACE(TR_RESTORE, "NoQryRestore: Restarting restore request, retry # %d\n", retries);
    } else if (spec->bRestartSpec == 1 && !retryWithoutRestart) {
      restartName[0] = '\0';
      TRACE(TR_RESTORE, "NoQryRestore: Executing restore with option restart\n");
    } else {
      spec->bRestartSpec = 0;
      restartName[0] = '\0';
      retryWithoutRestart = false;
    }
    clientOptions* o = sessGetOptions(ro->sessP);
    // Worked out anew for each pass, since the session may have been reopened in between. All
    // conditions must hold: no subrequest, the server's capability, the client option and the
    // virtual server as destination.
    spec->ProcessLAN = !spec->bSubRequest && ro->sessP->sessTestFuncMap(ro->sessP, CAP_LANFREE_FIELDS) &&
                               o != nullptr && o->opt.ENABLELANFREE &&
                               sessGetUint8(ro->sessP, SESS_DESTINATION) == DEST_VIRTUAL_SERVER
                           ? 1
                           : 0;
    TRACE(TR_RESTORE, "nqrNoQueryRestore: processLAN = %d\n", spec->ProcessLAN);

    unsigned char block[NQR_OPTIONS_BLOCK_SIZE];
    unsigned short len = 0;
    rc = buildOptionsInfo(ro, spec, block, &len);
    if (rc != 0) return rc;
    rc = sendAndReceive(ro, spec, req.get(), &opts, block, len, restartName, links.get(),
                        &restartDone);
    // The controller's code is tested as well, because another consumer may have lost its session
    // while this pass ended with 0 or a positive code.
    if (rc < 0 || (ro->rCP != nullptr && ro->rCP->getRetCode() < 0))
      rc = recoverSession(ro, spec, rc, restartName);
    if (rc == RC_NO_RESTART) {
      const int answer = report(ro, RCB_RESTART_NOT_POSSIBLE, RC_NO_RESTART);
      // rc stays 37 here, so the flag alone keeps the loop going and leads the next turn to the
      // plain start. Any other answer becomes the restore's result.
      if (answer == RC_RETRY) {
        spec->bRestartSpec = 0;
        retryWithoutRestart = true;
        TRACE(TR_RESTORE, "NoQryRestore: Restarting restore request without option restart.\n");
      } else {
        rc = answer;
      }
    }
  } while (rc == RC_RETRY || retryWithoutRestart);

  // The statistics are fetched over the session, so it must still be signed on, which a failed
  // recovery may have left untrue.
  if (sessGetUint8(ro->sessP, SESS_DESTINATION) == DEST_VIRTUAL_SERVER && ro->sessP->sessIsSignedOn(ro->sessP) &&
      ro->cbDataP != nullptr) {
    rmGetLfStatsFromVS(ro->sessP, ro->cbDataP);
    report(ro, RCB_LANFREE_STATS, 0);
  }
  if (ro->rCP != nullptr && ro->restMonQueueP != nullptr) {
    TRACE(TR_RESTORE, "Not calling nqrNotifyEndofNoQryRestore from nqrNoQryRestore.\n");
  } else {
    TRACE(TR_RESTORE, "Calling nqrNotifyEndofNoQryRestore from nqrNoQryRestore.\n");
    // The end signal's failure replaces rc here, so a restore that wrote everything can still
    // return an error.
    rc = nqrNotifyEndOfNoQryRestore(ro, spec, rc, 1);
  }
  // Runs after the end signal, whose options block still carries the delta subpath.
  finishDeltaList(ro, spec);
  rpAbort(ro, spec);
  if (rc != 0) TRACE(TR_RESTORE, "NoQryRestore: Leaving with rc: %d (dec)\n", rc);
  return rc;
}
